#pragma once
// A text picture of a view tree, for logs and tests: one line per view, indented
// two blanks per level, "<kind> x,y wxh" with " hidden", " tag=N" and
// " controller" (the view is a controller's own) when they apply. Main thread.
#include "platform/view.hpp"

#include <string>

namespace velquor {
namespace platform {

std::string dumpViewTree(const View& view);

}  // namespace platform
}  // namespace velquor
