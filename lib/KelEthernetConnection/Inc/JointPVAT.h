#pragma once

#include <tuple>
#include <vector>

#include "ArrayData.h"
#include "DataBase.h"

namespace kel {

// One joint position, velocity and acceleration with a time stamp and a
// sequence number: a downloaded or streamed joint target, and the measured
// joint state inside the robot status.
class JointPVAT : public DataBase {
public:
    JointPVAT() = default;
    ~JointPVAT() override = default;

    // A vector the array refuses fails the vector form and leaves the values as they were.
    KelSt setPosition(const ArrayData& position);
    KelSt setPosition(const std::vector<double>& position);
    KelSt setVelocity(const ArrayData& velocity);
    KelSt setVelocity(const std::vector<double>& velocity);
    KelSt setAcceleration(const ArrayData& acceleration);
    KelSt setAcceleration(const std::vector<double>& acceleration);
    KelSt setTimeStamp(float timeStamp);
    KelSt setSequence(int sequence);

    KelSt getPosition(ArrayData* position) const;
    KelSt getPosition(std::vector<double>* position) const;
    KelSt getVelocity(ArrayData* velocity) const;
    KelSt getVelocity(std::vector<double>* velocity) const;
    KelSt getAcceleration(ArrayData* acceleration) const;
    KelSt getAcceleration(std::vector<double>* acceleration) const;
    KelSt getTimeStamp(double* timeStamp) const;
    KelSt getSequence(int* sequence) const;

    KelSt load(RawBytes* buffer) override;
    KelSt unload(RawBytes& buffer) override;
    int size() const override;

private:
    template <typename Self>
    static auto fields(Self& self) {
        return std::tie(self.m_position, self.m_velocity, self.m_acceleration, self.m_timeStamp,
                        self.m_sequence);
    }

    ArrayData m_position;
    ArrayData m_velocity;
    ArrayData m_acceleration;
    float m_timeStamp{0.0f};
    int m_sequence{0};
};

}  // namespace kel
