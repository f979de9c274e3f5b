// SPDX-License-Identifier: MIT
#include "cut_line.h"

#include "call_shapes.h"
#include "line_walk.h"

namespace vt310trace {

bool beginsATraceLine(std::string_view text)
{
    if (text.empty())
        return false;
    LineWalk callback(text, LineWalk::Extent::Beginning);
    walkCallback(callback, nullptr);
    if (callback.fits())
        return true;
    // The parser's check of a line, as far as the text goes, by each call's shape.
    for (const CallShape& shape : kCallShapes) {
        LineWalk walk(text, LineWalk::Extent::Beginning);
        walkCall(walk, shape);
        walkResult(walk, shape, nullptr);
        if (walk.fits())
            return true;
    }
    return false;
}

bool isCutLine(std::string_view line)
{
    return line.size() > kCutLineEnd.size() && line.substr(line.size() - kCutLineEnd.size()) == kCutLineEnd &&
           beginsATraceLine(line.substr(0, line.size() - kCutLineEnd.size()));
}

}  // namespace vt310trace
