#pragma once
// A configuration read once and then kept for the whole run (until reset), shared by every
// thread: the first reader loads it under the lock, so two readers never load it twice.
#include <mutex>
#include <optional>
#include <utility>

namespace wh {

template <typename T>
class ConfigCache {
  public:
    // Constant-initialised: a `constinit` one at namespace scope is ready before any other
    // static object runs.
    constexpr ConfigCache() = default;
    // The kept value, else what `load` gives — kept when it is not absent (a configuration
    // that could not be read is loaded again next time). `load` runs under the lock.
    template <typename Load>
    std::optional<T> get_or_load(Load&& load) {
        const std::lock_guard<std::mutex> lock(_mutex);
        if (!_value) _value = std::forward<Load>(load)();
        return _value;
    }
    // The next read loads the configuration again.
    void reset() {
        const std::lock_guard<std::mutex> lock(_mutex);
        _value.reset();
    }

  private:
    std::mutex _mutex;
    std::optional<T> _value;
};

}  // namespace wh
