#pragma once
// The whole of the turnvale program, so that it lives in a library the tests can reach.

namespace rotator {

// Returns the exit status: 0 after an interactive run or a completed unattended one; 1 when an
// unattended run could neither save nor send its log, or found another instance running; 2
// when an interactive start finds no display.
int turnvaleMain(int argc, char** argv);

} // namespace rotator
