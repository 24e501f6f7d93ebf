#pragma once

namespace kel {

// One function-local static object per type, created on first use and
// destroyed at process exit.
template <typename T>
class Singleton {
public:
    static T* instance() {
        static T s_instance;
        return &s_instance;
    }

    Singleton() = delete;
};

}  // namespace kel
