#pragma once
// Reading and writing YAML documents. Subscription text comes from outside,
// so the reader bounds everything a document can make it build.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "corvent/profile/yaml_node.hpp"

namespace corvent::profile {

struct YamlError {
    std::string message;
};

struct ReaderLimits {
    std::size_t max_input_bytes = 32u * 1024 * 1024;
    std::size_t max_depth = kMaxNodeDepth;  // nested collections; never more than kMaxNodeDepth
    // Every node of the tree counts, those copied for aliases included.
    std::size_t max_nodes = 4'000'000;
    // Nodes and scalar bytes that anchors (which keep a copy) and aliases may
    // copy in total: sharing a member list between groups is common,
    // multiplying it is an attack.
    std::size_t max_alias_nodes = 1'000'000;
    std::size_t max_alias_bytes = 32u * 1024 * 1024;
};

// Reads exactly one YAML document (an empty text is the null document).
// Anchors and aliases are resolved and merge keys ("<<") applied.
std::expected<Node, YamlError> read_document(std::string_view text, const ReaderLimits& limits = {});

// Writes a node as a YAML document that read_document reads back to the same tree.
std::expected<std::string, YamlError> write_document(const Node& root);

}  // namespace corvent::profile
