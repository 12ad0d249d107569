// The virtual board's motor: a brushed DC motor behind an H-bridge, with the
// winding's resistance and inductance, torque and back-EMF constants, rotor
// inertia, viscous and Coulomb friction and a load torque, driven by the PWM
// duty as an average voltage. It is integrated in fixed steps of 100 µs; the
// linear part is discretised exactly (matrix exponential with the inputs held
// over a step), so between the events of friction and of the free-wheeling
// bridge the states at the steps are those of the exact solution.
// Deterministic: the same steps give the same states on every machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace modelq::sim {

// In SI units; the names in brackets are the keys of a motor file and of
// modelq-sim --motor-set.
struct MotorParameters {
    double supplyVoltage = 24.0;          // [supply_voltage] V
    double resistance = 2.0;              // [resistance] ohm
    double inductance = 2.0e-3;           // [inductance] H; 0: no inductance (the current follows at once)
    double torqueConstant = 0.06;         // [torque_constant] N m / A
    double backEmfConstant = 0.06;        // [back_emf_constant] V s / rad
    double inertia = 2.5e-5;              // [inertia] kg m^2, rotor and what it drives
    double viscousFriction = 1.0e-5;      // [viscous_friction] N m s / rad
    double coulombFriction = 2.0e-3;      // [coulomb_friction] N m, also the torque that breaks the rotor loose
    double loadTorque = 0.0;              // [load_torque] N m, constant, against forward rotation (a hanging load)
    double thermalResistance = 2.0;       // [thermal_resistance] K / W, winding to ambient
    double thermalTimeConstant = 5.0;     // [thermal_time_constant] s
    double ambientTemperature = 25.0;     // [ambient_temperature] degrees C
    double temperatureLimit = 80.0;       // [temperature_limit] degrees C: the board cuts the output above it
    double temperatureHysteresis = 10.0;  // [temperature_hysteresis] K: ... until it is this much below
    double encoderNoise = 0.5;            // [encoder_noise] counts, standard deviation (with a noise seed only)
    double currentNoise = 0.02;           // [current_noise] A, standard deviation (with a noise seed only)
};

// One settable parameter: its key, unit, range and place.
struct MotorParameterInfo {
    std::string_view key;
    std::string_view unit;
    double min, max;
    double MotorParameters::*field;
};
const std::vector<MotorParameterInfo>& MotorParameterList();

// The named presets: small (the default), flywheel, hoist, ideal.
const std::vector<std::string_view>& MotorPresetNames();
std::optional<MotorParameters> MotorPreset(std::string_view name);

// Sets the parameter `key` from decimal text. Returns an error message, empty
// when taken; a refused value changes nothing.
std::string SetMotorParameter(MotorParameters& parameters, std::string_view key, std::string_view value);
// Takes "key = value" lines ('#' starts a comment, blank lines are skipped).
// Returns an error message naming the line, empty when all were taken; on an
// error nothing is changed.
std::string ReadMotorFile(MotorParameters& parameters, std::string_view text);
// Checks the parameters together (each within its range, the temperature
// limit above the ambient and within the converter's reach); empty when good.
std::string CheckMotorParameters(const MotorParameters& parameters);

class Motor {
public:
    static constexpr double kStepSeconds = 1.0e-4;
    static constexpr int kCountsPerRevolution = 4000;  // 1000 pulses, 4 counts each

    // What the H-bridge does for one step.
    enum class Bridge : std::uint8_t {
        Driven,  // the duty's share of the supply across the winding
        Free,    // all switches open: current only through the diodes, back into the supply
        Brake,   // the winding shorted
    };

    explicit Motor(const MotorParameters& parameters);

    // One step of kStepSeconds; `duty` from -1 to 1 when Driven.
    void Step(Bridge bridge, double duty);

    double Current() const { return current_; }          // A; positive drives forward
    double Speed() const { return speed_; }              // rad/s
    double Counts() const { return counts_; }            // angle in encoder counts since the start
    double Temperature() const { return temperature_; }  // degrees C
    const MotorParameters& Parameters() const { return p_; }

private:
    // x(k+1) = phi x(k) + gamma u, u = (voltage, torque other than viscous).
    struct Discrete {
        int n = 0;  // states: 3 (current, speed, counts) or 2 (speed, counts)
        double phi[3][3] = {};
        double gamma[3][2] = {};
    };
    void Coupled(double voltage);
    void Mechanical();
    double Stiction(double drive) const;

    MotorParameters p_;
    Discrete coupled_;                      // winding and rotor together
    Discrete mechanical_;                   // rotor alone, no current
    double stuckPhi_ = 0, stuckGamma_ = 0;  // winding with the rotor held by friction
    double thermalDecay_ = 0;
    double current_ = 0, speed_ = 0, counts_ = 0, temperature_ = 0;
};

// Deterministic normal deviates from a seed (the same on every machine).
class Noise {
public:
    explicit Noise(std::uint64_t seed) : state_(seed) {}
    double Normal();

private:
    std::uint64_t Next();
    std::uint64_t state_;
    double spare_ = 0;
    bool hasSpare_ = false;
};

}  // namespace modelq::sim
