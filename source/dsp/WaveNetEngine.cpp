#include "dsp/WaveNetEngine.h"

#include "dsp/LstmCPU.h"
#include "dsp/WaveNetCPU.h"

#include <new>

namespace rindle
{

std::unique_ptr<WaveNetEngine> WaveNetEngine::create (Size size, Backend /*backend*/)
{
    // Every engine runs on the CPU: there is no GPU backend to honour the request with.
    try
    {
        if (size == LstmH48)
            return std::make_unique<LstmCPU>();
        return std::make_unique<WaveNetCPU> (size == Big ? Big : Small);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

bool WaveNetEngine::metalAvailable() noexcept { return false; }

bool WaveNetEngine::metalIsStub() noexcept { return false; }

bool rindleMetalDeviceAvailable() noexcept { return false; }

std::string rindleMetalDeviceName() { return {}; }

const RindleMetalInfo& rindleMetalInfo() noexcept
{
    static const RindleMetalInfo info {};
    return info;
}

} // namespace rindle
