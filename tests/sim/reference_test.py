"""The virtual board's closed-loop steps against an independent integration.

The motor's equations are integrated by scipy's solve_ivp (RK45, tight
tolerances) between the control periods, with the same parameters and the
same discrete controller as the board: every millisecond the encoder count is
read (whole counts), the loop computes the duty in tenths of a percent, and
the duty is held for the period. The board's samples come from sim_step_run,
which drives the board on a virtual clock. The largest difference over each
run must stay within 1 % of the final value.

    reference_test.py SIM_STEP_RUN       (exit 77: no scipy, skipped)
"""

import math
import os
import subprocess
import sys
import tempfile

try:
    from scipy.integrate import solve_ivp
except ImportError:
    print("skipped: /usr/bin/python3 has no scipy (scripts/deps.sh installs python3-scipy)")
    sys.exit(77)

# The small motor, written out; the board reads the same values from a file.
MOTOR = {
    "supply_voltage": 24.0, "resistance": 2.0, "inductance": 2.0e-3, "torque_constant": 0.06,
    "back_emf_constant": 0.06, "inertia": 2.5e-5, "viscous_friction": 1.0e-5, "coulomb_friction": 2.0e-3,
    "load_torque": 0.0, "thermal_resistance": 2.0, "thermal_time_constant": 5.0, "ambient_temperature": 25.0,
    "temperature_limit": 80.0, "temperature_hysteresis": 10.0, "encoder_noise": 0.5, "current_noise": 0.02,
}
COUNTS_PER_RADIAN = 4000 / (2 * math.pi)
# (proportional, integral, derivative) scale per method: tenths of a percent per mA, rpm, count.
SCALE = {1: (0.03, 1.0, 0.03), 2: (0.5, 0.5, 0.5), 3: (0.1, 0.005, 1.0)}


def rhs(_, x, volts, conducting):
    m = MOTOR
    i, w, _c = x
    if not conducting:
        i = 0.0
    drive = m["torque_constant"] * i - m["load_torque"]
    friction = math.copysign(m["coulomb_friction"], w) if w != 0 else max(-m["coulomb_friction"],
                                                                            min(m["coulomb_friction"], drive))
    dw = (drive - m["viscous_friction"] * w - friction) / m["inertia"]
    di = (volts - m["resistance"] * i - m["back_emf_constant"] * w) / m["inductance"] if conducting else 0.0
    return [di, dw, w * COUNTS_PER_RADIAN]


def solve(x, span, volts, conducting):
    """The state after `span` seconds; a rotor whose speed passes zero stops
    there, and goes on only when the torque on it exceeds the friction."""
    kw = dict(rtol=1e-10, atol=[1e-12, 1e-9, 1e-9], method="RK45")
    events = []
    stops = lambda t, y, *a: y[1]
    stops.terminal = True
    gone = lambda t, y, *a: y[0]
    gone.terminal = True
    while span > 0:
        events = [stops] if x[1] != 0 else []
        if volts is None:  # free-wheeling: the diodes carry the current back until it is gone
            free = -math.copysign(MOTOR["supply_voltage"], x[0]) if x[0] != 0 else 0.0
            r = solve_ivp(rhs, (0, span), x, args=(free, x[0] != 0), events=events + ([gone] if x[0] != 0 else []),
                          **kw)
        else:
            r = solve_ivp(rhs, (0, span), x, args=(volts, conducting), events=events or None, **kw)
        x = list(r.y[:, -1])
        span -= r.t[-1]
        if r.status != 1:
            break
        if events and len(r.t_events[0]):
            x[1] = 0.0
        else:
            x[0] = 0.0
    return x


def period(x, duty):
    """One millisecond with the duty held (0: the zero state, free)."""
    if duty != 0:
        return solve(x, 1e-3, duty / 1000 * MOTOR["supply_voltage"], True)
    return solve(x, 1e-3, None, False)


def lround(u):
    return int(math.copysign(math.floor(abs(u) + 0.5), u))


def reference(method, target, gains, ms):
    """(output, absolute, relative) of each period, as the board's loop computes them."""
    sp, si, sd = SCALE[method]
    p, i, d = (g / 1024 for g in gains)
    x = [0.0, 0.0, 0.0]
    integral, last, previous = 0.0, None, 0
    rows = []
    for _ in range(ms):
        raw = math.floor(x[2])
        relative, previous = raw - previous, raw
        measured = {1: x[0] * 1000, 2: relative * 15.0, 3: float(raw)}[method]
        error = target - measured
        if last is None:
            last = measured
        proportional = sp * p * error
        derivative = -sd * d * (measured - last)
        last = measured
        step = si * i * error
        if method == 3 and abs(relative) > 10:
            step = 0.0
        before = proportional + integral + step + derivative
        if not ((before > 1000 and step > 0) or (before < -1000 and step < 0)):
            integral += step
        integral = max(-1000.0, min(1000.0, integral))
        output = lround(max(-1000.0, min(1000.0, proportional + integral + derivative)))
        rows.append((output, raw, relative))
        x = period(x, output)
    return rows


def board(tool, motor_file, method, target, gains, ms):
    out = subprocess.run([tool, str(method), str(target), *map(str, gains), str(ms), "--motor-file", motor_file],
                         capture_output=True, text=True, check=True).stdout
    return [tuple(int(v) for v in line.split(",")) for line in out.splitlines()]


def main():
    tool = sys.argv[1]
    with tempfile.NamedTemporaryFile("w", suffix=".motor", delete=False) as f:
        f.write("".join(f"{k} = {v!r}\n" for k, v in MOTOR.items()))
        motor_file = f.name
    failed = False
    try:
        runs = [
            ("Velocity step to 3000 rpm, initial gains", 2, 3000, (1024, 102, 1), 300, "relative", 15.0, "rpm"),
            ("Position step of 4000 counts, initial gains", 3, 4000, (1024, 102, 1), 600, "absolute", 1.0, "counts"),
        ]
        for what, method, target, gains, ms, value, unit_scale, unit in runs:
            got = board(tool, motor_file, method, target, gains, ms)
            ref = reference(method, target, gains, ms)
            assert len(got) == ms, f"{what}: {len(got)} samples of {ms}"
            column = {"absolute": (4, 1), "relative": (5, 2)}[value]
            model = [row[column[0]] * unit_scale for row in got]
            exact = [row[column[1]] * unit_scale for row in ref]
            final = sum(exact[-ms // 10:]) / (ms // 10)
            worst = max(abs(a - b) for a, b in zip(model, exact))
            share = worst / abs(final)
            print(f"{what}: final {final:.1f} {unit}, largest difference {worst:.1f} {unit} = {100 * share:.2f} % "
                  f"of the final value")
            failed |= share > 0.01
    finally:
        os.unlink(motor_file)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
