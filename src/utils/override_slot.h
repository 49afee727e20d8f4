#pragma once
// A value a test puts in place of what the module would find out itself (the platform, the
// folders of the machine, the program that opens a file), read and written from any thread.
#include <mutex>
#include <optional>
#include <utility>

namespace wh {

template <typename T>
class OverrideSlot {
  public:
    // Constant-initialised: a `constinit` one at namespace scope is ready before any other
    // static object runs.
    constexpr OverrideSlot() = default;
    // The value put in place; absent when none is.
    std::optional<T> get() const {
        const std::lock_guard<std::mutex> lock(_mutex);
        return _value;
    }
    // Absent takes the value away.
    void set(std::optional<T> value) {
        const std::lock_guard<std::mutex> lock(_mutex);
        _value = std::move(value);
    }

  private:
    mutable std::mutex _mutex;
    std::optional<T> _value;
};

}  // namespace wh
