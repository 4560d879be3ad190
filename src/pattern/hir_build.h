// Constructors of tree nodes that keep the tree in its simplified form:
// concatenations are flat, hold no Empty and have adjacent literals merged;
// nested alternations are flattened; a class of one member is a literal; a
// repetition of something that only matches the empty string is at most
// {0,1} (or the thing itself), which changes no match.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pattern/hir.h"

namespace pattern {

HirPtr make_empty();
HirPtr make_literal(std::string bytes);
HirPtr make_class(CharClass cls);
HirPtr make_look(Look look);
HirPtr make_repetition(std::uint32_t min, std::optional<std::uint32_t> max, bool greedy, HirPtr sub);
HirPtr make_capture(std::uint32_t index, std::optional<std::string> name, HirPtr sub);
HirPtr make_concat(std::vector<HirPtr> subs);
HirPtr make_alternation(std::vector<HirPtr> subs);


}  // namespace pattern
