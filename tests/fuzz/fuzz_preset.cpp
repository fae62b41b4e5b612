// Fuzzes preset parsing: the bytes of a preset file go through the loader exactly as a file's
// bytes would (bounded, UTF-8 checked, parsed from memory). The first byte chooses between the
// user-default form (editor settings applied) and an ordinary preset.
#include "FuzzCommon.h"
#include "state/StateXml.h"

#include <cstdint>
#include "ProcessorInternals.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    rindle::fuzz::useScratchHome();
    rindle::fuzz::processor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    auto& p = rindle::fuzz::processor();
    const bool userDefault = (data[0] & 1) != 0;

    const auto generation = p.stateGeneration.load();
    const bool loaded =
        rindle::test::ProcessorInternals::loadPresetFromMemory (p, data + 1, size - 1, userDefault, false);
    if (loaded != (p.stateGeneration.load() == generation + 1))
        std::abort();

    rindle::fuzz::checkInvariants (p);

    return 0;
}
