#pragma once
// What the feature modules keep in the application without the application knowing them: one state (or one
// option record) of each type, found by its type.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace nuv::app {

// The managed states: each is made on first use (or handed over by set-up) and lives as long as the
// application. Any thread may ask.
class ManagedStates {
public:
    // The state of type T, made with its default constructor on first use.
    template <class T>
    std::shared_ptr<T> state() {
        std::lock_guard lock(mutex_);
        std::shared_ptr<void>& slot = slots_[std::type_index(typeid(T))];
        if (!slot) slot = std::make_shared<T>();
        return std::static_pointer_cast<T>(slot);
    }
    // The state of type T, made by `make` (a std::shared_ptr<T>) on first use.
    template <class T, class Make>
    std::shared_ptr<T> state(Make&& make) {
        std::lock_guard lock(mutex_);
        std::shared_ptr<void>& slot = slots_[std::type_index(typeid(T))];
        if (!slot) slot = std::shared_ptr<T>(make());
        return std::static_pointer_cast<T>(slot);
    }
    // The state of type T, or nullptr when none was made or handed over.
    template <class T>
    std::shared_ptr<T> find() const {
        std::lock_guard lock(mutex_);
        auto it = slots_.find(std::type_index(typeid(T)));
        return it == slots_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }
    // Hands the state of type T over, replacing any before it.
    template <class T>
    void manage(std::shared_ptr<T> state) {
        std::lock_guard lock(mutex_);
        slots_[std::type_index(typeid(T))] = std::move(state);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> slots_;
};

// The feature modules' options of the application (where a feature finds its services and folders; tests
// replace them): one value of each type, a default one until set. Copies are deep.
class FeatureOptions {
public:
    FeatureOptions() = default;
    FeatureOptions(const FeatureOptions& other) { copy_from(other); }
    FeatureOptions& operator=(const FeatureOptions& other) {
        if (this != &other) {
            slots_.clear();
            copy_from(other);
        }
        return *this;
    }
    FeatureOptions(FeatureOptions&& other) noexcept : slots_(std::move(other.slots_)) {}
    FeatureOptions& operator=(FeatureOptions&& other) noexcept {
        slots_ = std::move(other.slots_);
        return *this;
    }

    // The options of type T, default ones on first use.
    template <class T>
    T& get() {
        std::lock_guard lock(mutex_);
        Slot& slot = slots_[std::type_index(typeid(T))];
        if (!slot.value) {
            slot.value = std::make_shared<T>();
            slot.copy = [](const void* v) -> std::shared_ptr<void> {
                return std::make_shared<T>(*static_cast<const T*>(v));
            };
        }
        return *static_cast<T*>(slot.value.get());
    }

private:
    struct Slot {
        std::shared_ptr<void> value;
        std::shared_ptr<void> (*copy)(const void*) = nullptr;
    };
    void copy_from(const FeatureOptions& other) {
        std::lock_guard lock(other.mutex_);
        for (const auto& [type, slot] : other.slots_) slots_[type] = Slot{slot.copy(slot.value.get()), slot.copy};
    }
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, Slot> slots_;
};

}  // namespace nuv::app
