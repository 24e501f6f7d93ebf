#pragma once

#include <string>
#include <tuple>

#include "DataBase.h"
#include "StringData.h"

namespace kel {

// The reply to a plan-information request: six texts and one real value.
class PlanInfo : public DataBase {
public:
    PlanInfo() = default;
    ~PlanInfo() override = default;

    KelSt getPrimitiveName(std::string* str) const;
    KelSt getNodeName(std::string* str) const;
    KelSt getNodePath(std::string* str) const;
    KelSt getNodePathTimePeriod(std::string* str) const;
    KelSt getNodePathNumber(std::string* str) const;
    KelSt getAssignedPlanName(std::string* str) const;

    // Fails when the plan value does not fit, unlike the other messages.
    KelSt load(RawBytes* buffer) override;
    KelSt unload(RawBytes& buffer) override;
    int size() const override;

    // Filled by unload; the owner reads the plan value directly.
    StringData m_primitiveName;
    StringData m_nodeName;
    StringData m_nodePath;
    StringData m_nodePathTimePeriod;
    StringData m_nodePathNumber;
    StringData m_assignedPlanName;
    float m_planValue{0.0f};

private:
    template <typename Self>
    static auto texts(Self& self) {
        return std::tie(self.m_primitiveName, self.m_nodeName, self.m_nodePath,
                        self.m_nodePathTimePeriod, self.m_nodePathNumber, self.m_assignedPlanName);
    }

    KelSt copyText(const StringData& text, std::string* str) const;
};

}  // namespace kel
