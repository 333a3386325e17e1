/*
 * Keeps the chosen node of each group in memory and mirrors it to a JSON file. The file is read
 * once, at construction; after that, reads are answered from the map, and a save rewrites the
 * whole file from it. One mutex covers the map and the writing, so saves on one store never share
 * the temporary file.
 */
#include "corvent/client_runtime/selection_store.hpp"

#include "store_file.hpp"

namespace corvent::client_runtime {

namespace {

// An object whose every value is a string; anything else loads as empty.
SelectionMap load_selections(const std::filesystem::path& path) {
    const auto value = detail::read_store_file(path);
    if (!value || !value->is_object()) return {};
    SelectionMap map;
    for (const auto& [group, node] : value->items()) {
        if (!node.is_string()) return {};
        map[group] = node.get<std::string>();
    }
    return map;
}

}  // namespace

// The map is loaded from path_, as the parameter has been moved from by then; path_ must therefore
// be declared before map_.
SelectionStore::SelectionStore(std::filesystem::path path) : path_(std::move(path)), map_(load_selections(path_)) {}

std::optional<std::string> SelectionStore::get(const std::string& group) const {
    std::lock_guard lock(mutex_);
    const auto it = map_.find(group);
    if (it == map_.end()) return std::nullopt;
    return it->second;
}

SelectionMap SelectionStore::snapshot() const {
    std::lock_guard lock(mutex_);
    return map_;
}

void SelectionStore::save(const std::string& group, const std::string& node) {
    std::lock_guard lock(mutex_);
    map_[group] = node;
    json::Json object = json::Json::object();
    for (const auto& [name, choice] : map_) object[name] = choice;
    auto temporary = path_;
    temporary += ".tmp";
    detail::replace_store_file(path_, temporary, object);
}

}  // namespace corvent::client_runtime
