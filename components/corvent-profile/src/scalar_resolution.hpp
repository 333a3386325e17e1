#pragma once
// How plain (unquoted, untagged) scalars and standard tags are understood,
// shared by the reader and the writer so that what one writes the other reads
// back the same way.
#include <string_view>

#include "corvent/profile/yaml_node.hpp"

namespace corvent::profile::detail {

// The kind of a plain scalar: null, boolean, number or text.
NodeKind resolve_plain(std::string_view text);

// True when text written without quotes might be read as something other than
// this text, by this reader or by readers of the older YAML rules ("yes", "0b1").
bool plain_text_is_ambiguous(std::string_view text);

inline constexpr std::string_view kMergeKey = "<<";

// Standard tags as libyaml reports them, fully resolved.
inline constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";
inline constexpr std::string_view kMergeTag = "tag:yaml.org,2002:merge";

}  // namespace corvent::profile::detail
