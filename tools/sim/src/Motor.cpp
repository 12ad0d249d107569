// The motor model, its parameters and presets, and the noise source.
//
// States: winding current i, speed w, angle in counts c. With u the winding
// voltage and t the torque other than the viscous one (load and Coulomb):
//   L di/dt = u - R i - Ke w
//   J dw/dt = Kt i - b w + t
//     dc/dt = 4000 / (2 pi) w
// Over one step u and t are held, so x(k+1) = phi x(k) + gamma (u, t) with
// phi = exp(A h) and gamma = int_0^h exp(A s) ds B, both from the matrix
// exponential of [[A, B], [0, 0]] h. Without inductance the current is
// (u - Ke w) / R at every instant and the states are w and c alone.
// Coulomb friction holds the sign of w over a step; a step that would cross
// zero ends at rest, and a rotor at rest stays there while the torque on it
// is within the friction. The free-wheeling bridge feeds the winding's
// current back into the supply through the diodes (u = -Vs sign i) until it
// is zero, and conducts again only when the back-EMF exceeds the supply.
#include "modelq/sim/Motor.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace modelq::sim {
namespace {

constexpr double kCountsPerRadian = Motor::kCountsPerRevolution / (2.0 * std::numbers::pi);

// exp(M) for a small square matrix (n <= 5) by scaling and squaring with a
// Taylor series; exact to rounding for the norms that the motors here give.
void Expm(int n, const double m[5][5], double e[5][5]) {
    double norm = 0;
    for (int r = 0; r < n; ++r) {
        double row = 0;
        for (int c = 0; c < n; ++c) row += std::fabs(m[r][c]);
        norm = std::max(norm, row);
    }
    int squarings = 0;
    while (norm > 0.5 && squarings < 64) {
        norm /= 2;
        ++squarings;
    }
    const double scale = std::ldexp(1.0, -squarings);
    double a[5][5], term[5][5], next[5][5];
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            a[r][c] = m[r][c] * scale;
            term[r][c] = r == c ? 1.0 : 0.0;
            e[r][c] = term[r][c];
        }
    for (int k = 1; k <= 20; ++k) {
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) {
                double s = 0;
                for (int j = 0; j < n; ++j) s += term[r][j] * a[j][c];
                next[r][c] = s / k;
            }
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) {
                term[r][c] = next[r][c];
                e[r][c] += term[r][c];
            }
    }
    for (int q = 0; q < squarings; ++q) {
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) {
                double s = 0;
                for (int j = 0; j < n; ++j) s += e[r][j] * e[j][c];
                next[r][c] = s;
            }
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) e[r][c] = next[r][c];
    }
}

// Zero-order-hold discretisation of dx/dt = A x + B u over `h`.
template <int N>
void Discretise(const double (&a)[N][N], const double (&b)[N][2], double h, int& n, double (&phi)[3][3],
                double (&gamma)[3][2]) {
    double m[5][5] = {}, e[5][5];
    for (int r = 0; r < N; ++r) {
        for (int c = 0; c < N; ++c) m[r][c] = a[r][c] * h;
        for (int c = 0; c < 2; ++c) m[r][N + c] = b[r][c] * h;
    }
    Expm(N + 2, m, e);
    n = N;
    for (int r = 0; r < N; ++r) {
        for (int c = 0; c < N; ++c) phi[r][c] = e[r][c];
        for (int c = 0; c < 2; ++c) gamma[r][c] = e[r][N + c];
    }
}

double Sign(double x) { return x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0; }

const MotorParameters kSmall{};

MotorParameters Flywheel() {
    MotorParameters p;
    p.inertia = 2.5e-4;  // a disc of ten times the rotor's inertia
    return p;
}

MotorParameters Hoist() {
    MotorParameters p;
    p.loadTorque = 0.03;  // half an ampere's torque, always against forward
    p.coulombFriction = 4.0e-3;
    return p;
}

MotorParameters Ideal() {
    MotorParameters p;
    p.inductance = 0;
    p.coulombFriction = 0;
    return p;
}

}  // namespace

const std::vector<MotorParameterInfo>& MotorParameterList() {
    static const std::vector<MotorParameterInfo> list = {
        {"supply_voltage", "V", 1, 100, &MotorParameters::supplyVoltage},
        {"resistance", "ohm", 0.01, 1000, &MotorParameters::resistance},
        {"inductance", "H", 0, 1, &MotorParameters::inductance},
        {"torque_constant", "N m/A", 1e-4, 10, &MotorParameters::torqueConstant},
        {"back_emf_constant", "V s/rad", 1e-4, 10, &MotorParameters::backEmfConstant},
        {"inertia", "kg m^2", 1e-8, 1000, &MotorParameters::inertia},
        {"viscous_friction", "N m s/rad", 0, 10, &MotorParameters::viscousFriction},
        {"coulomb_friction", "N m", 0, 100, &MotorParameters::coulombFriction},
        {"load_torque", "N m", -100, 100, &MotorParameters::loadTorque},
        {"thermal_resistance", "K/W", 0.01, 1000, &MotorParameters::thermalResistance},
        {"thermal_time_constant", "s", 0.01, 100000, &MotorParameters::thermalTimeConstant},
        {"ambient_temperature", "degC", -50, 60, &MotorParameters::ambientTemperature},
        {"temperature_limit", "degC", -40, 100, &MotorParameters::temperatureLimit},
        {"temperature_hysteresis", "K", 0, 50, &MotorParameters::temperatureHysteresis},
        {"encoder_noise", "counts", 0, 100, &MotorParameters::encoderNoise},
        {"current_noise", "A", 0, 10, &MotorParameters::currentNoise},
    };
    return list;
}

const std::vector<std::string_view>& MotorPresetNames() {
    static const std::vector<std::string_view> names = {"small", "flywheel", "hoist", "ideal"};
    return names;
}

std::optional<MotorParameters> MotorPreset(std::string_view name) {
    if (name == "small") return kSmall;
    if (name == "flywheel") return Flywheel();
    if (name == "hoist") return Hoist();
    if (name == "ideal") return Ideal();
    return std::nullopt;
}

namespace {

std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

}  // namespace

std::string SetMotorParameter(MotorParameters& parameters, std::string_view key, std::string_view value) {
    const auto& list = MotorParameterList();
    const auto info = std::find_if(list.begin(), list.end(), [&](const MotorParameterInfo& i) { return i.key == key; });
    if (info == list.end()) return "no motor parameter '" + std::string(key) + "'";
    double v = 0;
    const char* const end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, v);
    if (value.empty() || error != std::errc() || stop != end || !std::isfinite(v))
        return std::string(key) + ": '" + std::string(value) + "' is no number";
    if (v < info->min || v > info->max)
        return std::string(key) + ": " + std::string(value) + " is not within " + Number(info->min) + " to " +
               Number(info->max) + " " + std::string(info->unit);
    parameters.*(info->field) = v;
    return {};
}

std::string ReadMotorFile(MotorParameters& parameters, std::string_view text) {
    MotorParameters taken = parameters;
    int number = 0;
    auto trim = [](std::string_view s) {
        const auto first = s.find_first_not_of(" \t\r");
        if (first == std::string_view::npos) return std::string_view();
        return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
    };
    while (!text.empty()) {
        ++number;
        const std::size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        line = trim(line.substr(0, line.find('#')));
        if (line.empty()) continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) return "line " + std::to_string(number) + ": expected key = value";
        const std::string error = SetMotorParameter(taken, trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
        if (!error.empty()) return "line " + std::to_string(number) + ": " + error;
    }
    parameters = taken;
    return {};
}

std::string CheckMotorParameters(const MotorParameters& p) {
    for (const MotorParameterInfo& info : MotorParameterList()) {
        const double v = p.*(info.field);
        if (!(v >= info.min && v <= info.max))
            return std::string(info.key) + ": " + Number(v) + " is not within " + Number(info.min) + " to " +
                   Number(info.max) + " " + std::string(info.unit);
    }
    if (p.temperatureLimit <= p.ambientTemperature + p.temperatureHysteresis)
        return "temperature_limit: must lie more than temperature_hysteresis above ambient_temperature";
    return {};
}

Motor::Motor(const MotorParameters& parameters) : p_(parameters), temperature_(parameters.ambientTemperature) {
    const double h = kStepSeconds, R = p_.resistance, L = p_.inductance, J = p_.inertia;
    const double Kt = p_.torqueConstant, Ke = p_.backEmfConstant, b = p_.viscousFriction;
    if (L > 0) {
        const double a[3][3] = {{-R / L, -Ke / L, 0}, {Kt / J, -b / J, 0}, {0, kCountsPerRadian, 0}};
        const double bb[3][2] = {{1 / L, 0}, {0, 1 / J}, {0, 0}};
        Discretise(a, bb, h, coupled_.n, coupled_.phi, coupled_.gamma);
        stuckPhi_ = std::exp(-R / L * h);
        stuckGamma_ = (1 - stuckPhi_) / R;
    } else {
        const double a[2][2] = {{-(Kt * Ke / R + b) / J, 0}, {kCountsPerRadian, 0}};
        const double bb[2][2] = {{Kt / (R * J), 1 / J}, {0, 0}};
        Discretise(a, bb, h, coupled_.n, coupled_.phi, coupled_.gamma);
    }
    const double a[2][2] = {{-b / J, 0}, {kCountsPerRadian, 0}};
    const double bb[2][2] = {{0, 1 / J}, {0, 0}};
    Discretise(a, bb, h, mechanical_.n, mechanical_.phi, mechanical_.gamma);
    thermalDecay_ = std::exp(-h / p_.thermalTimeConstant);
}

// The Coulomb torque on a rotor at rest under `drive`: all of it against the
// drive once the drive breaks it loose; NaN while friction holds it.
double Motor::Stiction(double drive) const {
    if (std::fabs(drive) <= p_.coulombFriction) return std::nan("");
    return -p_.coulombFriction * Sign(drive);
}

void Motor::Coupled(double u) {
    const double L = p_.inductance, R = p_.resistance;
    double t = -p_.loadTorque;
    if (speed_ == 0) {
        const double drive = (L > 0 ? p_.torqueConstant * current_ : p_.torqueConstant * u / R) - p_.loadTorque;
        const double coulomb = Stiction(drive);
        if (std::isnan(coulomb)) {  // held by friction: the winding alone
            current_ = L > 0 ? stuckPhi_ * current_ + stuckGamma_ * u : u / R;
            return;
        }
        t += coulomb;
    } else {
        t -= p_.coulombFriction * Sign(speed_);
    }
    const Discrete& d = coupled_;
    const double before = speed_;
    if (d.n == 3) {
        const double x[3] = {current_, speed_, counts_};
        current_ = d.phi[0][0] * x[0] + d.phi[0][1] * x[1] + d.gamma[0][0] * u + d.gamma[0][1] * t;
        speed_ = d.phi[1][0] * x[0] + d.phi[1][1] * x[1] + d.gamma[1][0] * u + d.gamma[1][1] * t;
        counts_ = x[2] + d.phi[2][0] * x[0] + d.phi[2][1] * x[1] + d.gamma[2][0] * u + d.gamma[2][1] * t;
    } else {
        const double w = speed_;
        speed_ = d.phi[0][0] * w + d.gamma[0][0] * u + d.gamma[0][1] * t;
        counts_ += d.phi[1][0] * w + d.gamma[1][0] * u + d.gamma[1][1] * t;
        current_ = (u - p_.backEmfConstant * speed_) / R;
    }
    if (before != 0 && Sign(speed_) != Sign(before) && p_.coulombFriction > 0) speed_ = 0;
}

void Motor::Mechanical() {
    double t = -p_.loadTorque;
    if (speed_ == 0) {
        const double coulomb = Stiction(-p_.loadTorque);
        if (std::isnan(coulomb)) return;
        t += coulomb;
    } else {
        t -= p_.coulombFriction * Sign(speed_);
    }
    const Discrete& d = mechanical_;
    const double before = speed_;
    speed_ = d.phi[0][0] * before + d.gamma[0][1] * t;
    counts_ += d.phi[1][0] * before + d.gamma[1][1] * t;
    if (before != 0 && Sign(speed_) != Sign(before) && p_.coulombFriction > 0) speed_ = 0;
}

void Motor::Step(Bridge bridge, double duty) {
    const double before = current_;
    const double vs = p_.supplyVoltage;
    switch (bridge) {
    case Bridge::Driven: Coupled(std::clamp(duty, -1.0, 1.0) * vs); break;
    case Bridge::Brake: Coupled(0); break;
    case Bridge::Free:
        if (p_.inductance > 0 && current_ != 0) {
            // The diodes carry the current back into the supply until it is gone.
            const double sign = Sign(current_);
            Coupled(-sign * vs);
            if (Sign(current_) != sign) current_ = 0;
        } else if (std::fabs(p_.backEmfConstant * speed_) > vs) {
            // Driven faster than the supply: the back-EMF opens the diodes.
            const double sign = Sign(speed_);
            current_ = 0;
            Coupled(sign * vs);
            if (Sign(current_) == sign) current_ = 0;
        } else {
            current_ = 0;
            Mechanical();
        }
        break;
    }
    // Copper losses, the mean of the squares at both ends of the step.
    const double heat = p_.resistance * (before * before + current_ * current_) / 2;
    const double settled = p_.ambientTemperature + heat * p_.thermalResistance;
    temperature_ = settled + (temperature_ - settled) * thermalDecay_;
}

std::uint64_t Noise::Next() {
    // splitmix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double Noise::Normal() {
    if (hasSpare_) {
        hasSpare_ = false;
        return spare_;
    }
    // Box-Muller on two uniform deviates in (0, 1].
    const double u1 = (static_cast<double>(Next() >> 11) + 1.0) * 0x1.0p-53;
    const double u2 = static_cast<double>(Next() >> 11) * 0x1.0p-53;
    const double r = std::sqrt(-2.0 * std::log(u1));
    spare_ = r * std::sin(2.0 * std::numbers::pi * u2);
    hasSpare_ = true;
    return r * std::cos(2.0 * std::numbers::pi * u2);
}

}  // namespace modelq::sim
