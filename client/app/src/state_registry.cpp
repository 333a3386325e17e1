/*
 * Keeps one shared, type-erased value per type behind a mutex; looking up a type that was never
 * inserted gives null.
 */
#include "corvent/client/app/state_registry.hpp"

#include <string>

#include "corvent/client/app/panic.hpp"

namespace corvent::client::app {

void StateRegistry::insert(std::type_index type, std::shared_ptr<void> value, std::string_view type_name) {
    {
        std::lock_guard lock(mutex_);
        // emplace leaves an existing entry untouched, so a duplicate falls through to the panic,
        // raised after the lock is released.
        if (states_.emplace(type, std::move(value)).second) return;
    }
    panic("state of type " + std::string(type_name) + " is already managed");
}

std::shared_ptr<void> StateRegistry::find(std::type_index type) const {
    std::lock_guard lock(mutex_);
    const auto found = states_.find(type);
    return found == states_.end() ? nullptr : found->second;
}

}  // namespace corvent::client::app
