#pragma once
// Managed state: the shared objects the shell hands to command handlers,
// looked up by type. One value per type; registering a second is a
// programming error that panics.
#include <memory>
#include <mutex>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

namespace corvent::client::app {

class StateRegistry {
public:
    template <typename T>
    void manage(std::shared_ptr<T> value) {
        insert(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value)), typeid(T).name());
    }

    // The value registered for `T`; null when there is none.
    template <typename T>
    std::shared_ptr<T> get() const {
        return std::static_pointer_cast<T>(find(std::type_index(typeid(T))));
    }

private:
    void insert(std::type_index type, std::shared_ptr<void> value, std::string_view type_name);
    std::shared_ptr<void> find(std::type_index type) const;

    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace corvent::client::app
