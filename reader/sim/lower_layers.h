// SPDX-License-Identifier: MIT
// The simulator is written over the base (reader/base/: the operations, the results, the
// storage layer, the helpers of messages) and the trace format (reader/trace/): its code
// names what the base declares as its own, and the trace format as trace::. Each file
// still includes the headers whose names it uses.
#ifndef VT310_SIM_LOWER_LAYERS_H
#define VT310_SIM_LOWER_LAYERS_H

namespace vt310base {
}
namespace vt310trace {
}

namespace vt310sim {

using namespace vt310base;
namespace trace = vt310trace;

}  // namespace vt310sim

#endif
