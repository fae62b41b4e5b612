// Fuzzes the host state reader. The first byte picks the form of the rest: 0 hands it over as
// a raw blob (wrapper and all), anything else wraps it as XML text the way the writer does, so
// the fuzzer reaches the XML reader without having to guess the wrapper's magic and length.
#include "FuzzCommon.h"

#include <cstdint>
#include <cstring>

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
    const uint8_t form = data[0];
    ++data;
    --size;

    if (form == 0)
    {
        p.setStateInformation (data, (int) size);
    }
    else
    {
        juce::MemoryBlock blob (8 + size + 1, true);
        auto* b = static_cast<uint8_t*> (blob.getData());
        const uint32_t magic = 0x21324356, length = (uint32_t) size;
        std::memcpy (b, &magic, 4);
        std::memcpy (b + 4, &length, 4);
        if (size > 0)
            std::memcpy (b + 8, data, size);
        p.setStateInformation (blob.getData(), (int) blob.getSize());
    }

    rindle::fuzz::checkInvariants (p);

    // Whatever was accepted must write a state that reads back.
    juce::MemoryBlock written;
    p.getStateInformation (written);
    const auto generation = p.stateGeneration.load();
    p.setStateInformation (written.getData(), (int) written.getSize());
    if (p.stateGeneration.load() != generation + 1)
        std::abort();
    rindle::fuzz::checkInvariants (p);
    return 0;
}
