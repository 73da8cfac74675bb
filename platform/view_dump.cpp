/*
 * Builds the text picture of a view tree by a depth-first walk: each view appends its own line to
 * one shared string, then its children follow in order, one level deeper.
 */
#include "platform/view_dump.hpp"

#include <cstdio>

namespace velquor {
namespace platform {

namespace {

std::string number(double v) {
    char buf[32];
    // %g drops trailing zeros, so 10.0 prints as 10 and 0.5 as 0.5.
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

void dumpInto(const View& view, int depth, std::string& out) {
    Rect f = view.frame();
    // Two blanks per level: a grandchild of the root starts with four.
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += view.kind() + " " + number(f.origin.x) + "," + number(f.origin.y) + " " + number(f.width()) + "x" +
           number(f.height());
    if (view.hidden) out += " hidden";
    if (view.tag != 0) out += " tag=" + std::to_string(view.tag);
    if (view.ownerController()) out += " controller";
    out += "\n";
    for (const auto& child : view.children()) dumpInto(*child, depth + 1, out);
}

}  // namespace

std::string dumpViewTree(const View& view) {
    std::string out;
    dumpInto(view, 0, out);
    return out;
}

}  // namespace platform
}  // namespace velquor
