/*
 * Gives the rest of the module access to the JSON compiled into it: the residual tables as pointer
 * and size records, the clipper fit as a new string on each call.
 */
#include "dsp/EmbeddedTables.h"

#include "BinaryData.h"

namespace rindle
{

// The array is built on the first call and lasts until exit, so callers may keep the reference.
const std::array<EmbeddedResidualTable, 6>& embeddedResidualTables() noexcept
{
    static const std::array<EmbeddedResidualTable, 6> tables { {
        { BinaryData::MicLoIn_L_lut_json, BinaryData::MicLoIn_L_lut_jsonSize, SoftSatLUT::MicLo, SoftSatLUT::Left },
        { BinaryData::MicLoIn_R_lut_json, BinaryData::MicLoIn_R_lut_jsonSize, SoftSatLUT::MicLo, SoftSatLUT::Right },
        { BinaryData::MicHiIn_L_lut_json, BinaryData::MicHiIn_L_lut_jsonSize, SoftSatLUT::MicHi, SoftSatLUT::Left },
        { BinaryData::MicHiIn_R_lut_json, BinaryData::MicHiIn_R_lut_jsonSize, SoftSatLUT::MicHi, SoftSatLUT::Right },
        { BinaryData::LineIn_L_lut_json, BinaryData::LineIn_L_lut_jsonSize, SoftSatLUT::Line, SoftSatLUT::Left },
        { BinaryData::LineIn_R_lut_json, BinaryData::LineIn_R_lut_jsonSize, SoftSatLUT::Line, SoftSatLUT::Right },
    } };
    return tables;
}

std::string embeddedClipperFitText()
{
    // The explicit size means the length does not depend on a terminating null.
    return std::string (BinaryData::clipper_fit_asym_json, (size_t) BinaryData::clipper_fit_asym_jsonSize);
}

} // namespace rindle
