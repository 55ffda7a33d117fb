// libFuzzer entry: FuzzChecks::hookScan (see fuzz_checks.h). An input that fails
// the check aborts with what went wrong, so libFuzzer keeps it as a crash.
#include "fuzz_checks.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (const auto problem = FuzzChecks::hookScan(data, size)) {
        std::fprintf(stderr, "check failed: %s\n", problem->c_str());
        std::abort();
    }
    return 0;
}
