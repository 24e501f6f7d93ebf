#pragma once

#include <tuple>
#include <vector>

#include "ArrayData.h"
#include "DataBase.h"

namespace kel {

// One streamed joint torque target. The flag byte is not padded: the sequence
// follows it directly (37 bytes).
class JointTorque : public DataBase {
public:
    JointTorque() = default;
    ~JointTorque() override = default;

    KelSt setTorque(const ArrayData& torque);
    // A vector the array refuses fails the setter and leaves the values as they were.
    KelSt setTorque(const std::vector<double>& torque);
    KelSt setTimeStamp(double timeStamp);
    void setGravityCompensation(bool gravityCompensation) {
        m_gravityCompensation = gravityCompensation;
    }
    KelSt setSequence(int sequence);

    KelSt getTorque(ArrayData* torque) const;
    KelSt getTorque(std::vector<double>* torque) const;
    KelSt getTimeStamp(double* timeStamp) const;
    KelSt getSequence(int* sequence) const;
    bool getGravityCompensation() const { return m_gravityCompensation; }

    KelSt load(RawBytes* buffer) override;
    KelSt unload(RawBytes& buffer) override;
    int size() const override;

private:
    template <typename Self>
    static auto fields(Self& self) {
        return std::tie(self.m_torque, self.m_timeStamp, self.m_gravityCompensation,
                        self.m_sequence);
    }

    ArrayData m_torque;
    float m_timeStamp{0.0f};
    bool m_gravityCompensation{false};
    int m_sequence{0};
};

}  // namespace kel
