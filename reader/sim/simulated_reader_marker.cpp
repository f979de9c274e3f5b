// SPDX-License-Identifier: MIT
// The simulated reader says that it is one: the board's tools look this symbol up in the
// libvt310.so.1 they loaded (tools/reader_library/), and say so, since no call of the
// maker's interface tells the simulator from a reader. The maker's library has no such
// symbol. exports.map exports it beside class VT310.
extern "C" {
extern const char vt310_simulated_reader[];
const char vt310_simulated_reader[] = "the simulated reader of uhf-reader-demo";
}
