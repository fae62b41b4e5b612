/*
 * Turns model texts into checked in-memory records and writes such records back as JSON. A parse
 * runs inside parseGuarded, where helpers report trouble by throwing through fail: envelope splits
 * the document, the metadata fixes the geometry, and readTensor then demands tensors of matching
 * size. The record is built locally and moved to the caller once its check function accepts it.
 * Writers and readers share tensor names and row-major order, so a change to one needs the same
 * change in the other. The shared variants put a small mutex-guarded cache in front of the
 * parsers.
 */
#include "dsp/NnModelData.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

namespace rindle
{
namespace nn
{

namespace
{

using json = nlohmann::json;

// Does not derive from std::exception, so parseGuarded has a separate handler for it. Code that
// can reach fail has to run inside a parseGuarded body, or the error escapes to the caller.
struct ParseError
{
    std::string what;
};

// Because it does not return, callers can use an iterator or value straight after the check that
// calls it.
[[noreturn]] void fail (std::string what) { throw ParseError { std::move (what) }; }

bool finiteAsFloat (double d) noexcept
{
    // The range is tested while the value is still a double, since narrowing an out-of-range
    // double to float is undefined. For example 1e39 is finite as a double but lies above the
    // float maximum of about 3.4e38, so it is refused.
    return std::isfinite (d) && std::fabs (d) <= static_cast<double> (std::numeric_limits<float>::max());
}

// An empty vector counts as finite; callers compare the length separately.
bool allFinite (const std::vector<float>& v) noexcept
{
    for (float x : v)
        if (! std::isfinite (x))
            return false;
    return true;
}

// Flattens a number or nested arrays of numbers depth-first, without recursion (a deeply nested
// text must not exhaust the stack). Booleans count as 0 or 1 only where allowBool is set.
std::vector<float> flattenTensor (const json& value, bool allowBool, const std::string& name)
{
    std::vector<float> out;
    auto leaf = [&] (const json& v)
    {
        double d = 0.0;
        if (v.is_number())
            d = v.get<double>();
        else if (allowBool && v.is_boolean())
            d = v.get<bool>() ? 1.0 : 0.0;
        else
            fail ("tensor \"" + name + "\" holds a value that is not a number");
        // Has to come before the cast below, which is defined only for values in float range.
        if (! finiteAsFloat (d))
            fail ("tensor \"" + name + "\" holds a value out of single-precision range");
        out.push_back (static_cast<float> (d));
    };

    // A bare number becomes a one-element tensor, so with one channel a scalar is accepted where
    // one value is expected.
    if (! value.is_array())
    {
        leaf (value);
        return out;
    }

    // An array being walked and the index of its next unread element. The pointer refers into the
    // parsed document, which must stay alive and unchanged during the walk.
    struct Frame
    {
        const json* array;
        size_t next;
    };
    std::vector<Frame> stack { { &value, 0 } };
    while (! stack.empty())
    {
        Frame& top = stack.back();
        // An exhausted array hands control back to its parent. Empty arrays add no values, so [[],
        // [5]] flattens to the single value 5.
        if (top.next >= top.array->size())
        {
            stack.pop_back();
            continue;
        }
        // The index moves on before the push below, because push_back may reallocate the stack and
        // leave top dangling. With [[1, 2], [3]] the parent already points at [3] when [1, 2] is
        // entered, giving 1, 2, 3.
        const json& element = (*top.array)[top.next++];
        if (element.is_array())
            stack.push_back ({ &element, 0 });
        else
            leaf (element);
    }
    return out;
}

// Returns a reference into weights, so the document must outlive its use. A file without a usable
// "weights" object also ends here, as a missing tensor.
const json& tensor (const json& weights, const std::string& name)
{
    const auto it = weights.find (name);
    if (it == weights.end())
        fail ("missing tensor \"" + name + "\"");
    return *it;
}

// Compares the total number of values and not the nesting, so a flat list is accepted as readily
// as nested arrays. A FiLM convolution with 2 channels needs 2 * 2 * 2 = 8 values in either shape.
std::vector<float> readTensor (const json& weights, const std::string& name, size_t count, bool allowBool)
{
    auto v = flattenTensor (tensor (weights, name), allowBool, name);
    if (v.size() != count)
        fail ("tensor \"" + name + "\" has " + std::to_string (v.size()) + " values, expected "
              + std::to_string (count));
    return v;
}

// Used for scalar biases, which may be written as a number or as an array. Further values are
// ignored, though flattenTensor still requires them to be valid numbers.
float readFirst (const json& weights, const std::string& name, bool allowBool)
{
    const auto v = flattenTensor (tensor (weights, name), allowBool, name);
    if (v.empty())
        fail ("tensor \"" + name + "\" is empty");
    return v.front();
}

// An integer metadata value: a JSON integer, or a number with an integral value.
int readInt (const json& meta, const char* key, int fallback, double lo, double hi)
{
    const auto it = meta.find (key);
    if (it == meta.end())
        return fallback;
    if (! it->is_number())
        fail (std::string ("metadata \"") + key + "\" is not a number");
    const double d = it->get<double>();
    // Accepts 16.0 and refuses 16.5.
    if (! std::isfinite (d) || d != std::floor (d))
        fail (std::string ("metadata \"") + key + "\" is not an integer");
    // The bounds must lie within the range of int, or the cast below would be undefined. Callers
    // pass plus or minus 1e9 and then apply their own tighter limits with a more specific message.
    if (d < lo || d > hi)
        fail (std::string ("metadata \"") + key + "\" is out of range");
    return static_cast<int> (d);
}

// The fallback applies to an absent key alone; a key that is present with null or a string is an
// error.
float readFloat (const json& meta, const char* key, float fallback)
{
    const auto it = meta.find (key);
    if (it == meta.end())
        return fallback;
    if (! it->is_number())
        fail (std::string ("metadata \"") + key + "\" is not a number");
    const double d = it->get<double>();
    if (! finiteAsFloat (d))
        fail (std::string ("metadata \"") + key + "\" is out of range");
    return static_cast<float> (d);
}

// Both pointers refer into root or to a static object, so the caller has to keep root alive while
// using them.
std::pair<const json*, const json*> envelope (const json& root)
{
    if (! root.is_object())
        fail ("the document is not an object");
    const auto meta = root.find ("__metadata__");
    if (meta == root.end() || ! meta->is_object())
        fail ("missing \"__metadata__\" object");
    // Static because its address is returned. It lets a missing "weights" object pass this point
    // and surface as a missing tensor in the first lookup.
    static const json emptyObject = json::object();
    const auto weights = root.find ("weights");
    const json* w = (weights != root.end() && weights->is_object()) ? &*weights : &emptyObject;
    return { &*meta, w };
}

// Re-nests a flat tensor as [a][b][c] (any dimension 1 collapses naturally).
json nest3 (const std::vector<float>& v, size_t a, size_t b, size_t c)
{
    // The inverse of the depth-first read: v needs at least a * b * c values, and element
    // [i][j][k] comes from (i * b + j) * c + k. With all dimensions 2, [1][0][1] is value 5.
    json outer = json::array();
    for (size_t i = 0; i < a; ++i)
    {
        json mid = json::array();
        for (size_t j = 0; j < b; ++j)
        {
            json inner = json::array();
            for (size_t k = 0; k < c; ++k)
                inner.push_back (static_cast<double> (v[(i * b + j) * c + k]));
            mid.push_back (std::move (inner));
        }
        outer.push_back (std::move (mid));
    }
    return outer;
}

// The two-dimensional counterpart of nest3. With b = 1 it yields a column of one-element rows,
// such as [[x], [y]].
json nest2 (const std::vector<float>& v, size_t a, size_t b)
{
    json outer = json::array();
    for (size_t i = 0; i < a; ++i)
    {
        json inner = json::array();
        for (size_t j = 0; j < b; ++j)
            inner.push_back (static_cast<double> (v[i * b + j]));
        outer.push_back (std::move (inner));
    }
    return outer;
}

// Widening to double is exact, so finite values survive a write and read. A non-finite value would
// be dumped as null, which flattenTensor refuses.
json flat (const std::vector<float>& v)
{
    json a = json::array();
    for (float x : v)
        a.push_back (static_cast<double> (x));
    return a;
}

// Runs a parser body; a parse or JSON error becomes false with its message in *error.
template <typename Body>
bool parseGuarded (std::string* error, Body&& body)
{
    // Besides ParseError this covers the library's own exceptions, such as a syntax error from
    // json::parse, and allocation failures. On success *error is left as it was, so callers should
    // go by the return value.
    try
    {
        return body();
    }
    catch (const ParseError& e)
    {
        if (error != nullptr)
            *error = e.what;
    }
    catch (const std::exception& e)
    {
        if (error != nullptr)
            *error = e.what();
    }
    catch (...)
    {
        if (error != nullptr)
            *error = "unknown error";
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------------------------------------

std::string checkWaveNetModel (const WaveNetModelData& m)
{
    // Geometry is settled first because the tensor sizes below are computed from C and L; a
    // negative channel count cast to size_t would become huge.
    const int ch = m.channels;
    if (ch < 1 || ch > kMaxChannels)
        return "channel count outside 1 to 16";
    const int L = static_cast<int> (m.dilations.size());
    if (L < 1)
        return "no dilations";
    if (L > kMaxLayers)
        return "too many layers";
    // Each dilation can be within its limit while the sum is not: two layers of 8192 reach exactly
    // 16384 and pass, a third brings 24576 and is refused.
    long long sum = 0;
    for (int d : m.dilations)
    {
        if (d < 1)
            return "a dilation is below 1";
        if (d > kMaxDilation)
            return "a dilation is too large";
        sum += d;
    }
    if (sum > kMaxDilationSum)
        return "the dilations add up to too long a history";
    if (static_cast<int> (m.layers.size()) != L)
        return "layer count differs from the dilation count";
    if (! std::isfinite (m.normFactor) || ! std::isfinite (m.outputGain))
        return "norm factor or output gain not finite";

    const size_t C = static_cast<size_t> (ch);
    // The length is compared first, so a vector of the wrong length is not scanned. A non-finite
    // value yields the same message as a wrong size.
    auto sized = [] (const std::vector<float>& v, size_t n) { return v.size() == n && allFinite (v); };

    if (! sized (m.inputProjWeight, C) || ! sized (m.inputProjBias, C))
        return "input projection has the wrong size";

    // The gated format has two outputs per channel, the FiLM format one. With 16 channels and two
    // taps that makes 1024 weights per gated layer and 512 per FiLM layer.
    const size_t convOut = m.film ? C : 2 * C;
    for (const auto& layer : m.layers)
    {
        if (! sized (layer.convWeight, convOut * C * 2) || ! sized (layer.convBias, convOut))
            return "a convolution has the wrong size";
        // FiLM layers have no residual projection; whatever those vectors hold is not looked at.
        if (! m.film && (! sized (layer.resProjWeight, C * C) || ! sized (layer.resProjBias, C)))
            return "a residual projection has the wrong size";
    }

    if (m.film)
    {
        // One gamma and one beta for each layer and channel: 10 layers of 16 channels need 320
        // values.
        const size_t filmSize = 2 * static_cast<size_t> (L) * C;
        if (! sized (m.filmWeight, filmSize) || ! sized (m.filmBias, filmSize))
            return "FiLM tensors have the wrong size";
        if (! sized (m.outProjWeight, C) || ! std::isfinite (m.outProjBias))
            return "output projection has the wrong size";
    }
    else
    {
        if (! sized (m.outProj1Weight, C * C) || ! sized (m.outProj1Bias, C) || ! sized (m.outProj2Weight, C)
            || ! std::isfinite (m.outProj2Bias))
            return "output head has the wrong size";
    }
    return {};
}

// Follows the order of checkWaveNetModel: ranges first, then the sizes derived from them, with an
// empty string meaning the model is usable.
std::string checkLstmModel (const LstmModelData& m)
{
    const int H = m.hiddenSize;
    if (H < 1 || H > kMaxLstmHidden)
        return "hidden size outside 1 to 96";
    if (m.sampleRate < 1 || m.sampleRate > kMaxSampleRate)
        return "sample rate out of range";
    if (! std::isfinite (m.normFactor) || ! std::isfinite (m.outputGain) || ! std::isfinite (m.linBias))
        return "a scalar is not finite";
    // Four gates of H rows. With H = 32 that is 128 rows, so weightHh holds 128 * 32 = 4096
    // values.
    const size_t G = 4 * static_cast<size_t> (H);
    auto sized = [] (const std::vector<float>& v, size_t n) { return v.size() == n && allFinite (v); };
    if (! sized (m.weightIh, G) || ! sized (m.weightHh, G * static_cast<size_t> (H)) || ! sized (m.biasIh, G)
        || ! sized (m.biasHh, G) || ! sized (m.linWeight, static_cast<size_t> (H)))
        return "a weight tensor has the wrong size";
    return {};
}

// ---------------------------------------------------------------------------------------------

bool parseWaveNetJson (const std::string& text, int defaultChannels, WaveNetModelData& out, std::string* error)
{
    return parseGuarded (error,
                         [&]
                         {
                             // root owns everything that meta and weights point to, so it has to
                             // live until the last tensor has been read.
                             const json root = json::parse (text);
                             const auto [meta, weights] = envelope (root);

                             // Filled locally so that a failure at any later step leaves out
                             // untouched.
                             WaveNetModelData m;
                             std::string type = "WaveNet";
                             if (const auto it = meta->find ("model_type"); it != meta->end())
                             {
                                 if (! it->is_string())
                                     fail ("metadata \"model_type\" is not a string");
                                 type = it->get<std::string>();
                             }
                             // An exact comparison: a missing "model_type" or another string
                             // selects the gated format.
                             m.film = (type == "WaveNetFiLM");

                             // A "dilations" value that is not an array is treated like a missing
                             // one and is reported by the emptiness test further down.
                             if (const auto it = meta->find ("dilations"); it != meta->end() && it->is_array())
                             {
                                 for (const auto& d : *it)
                                 {
                                     if (! d.is_number())
                                         fail ("a dilation is not a number");
                                     // Fractions are cut off and not refused, unlike in readInt:
                                     // 2.7 becomes 2, while 0.9 becomes 0 and fails the test
                                     // below.
                                     const double v = std::trunc (d.get<double>());
                                     // The negated comparison also refuses NaN, and the upper
                                     // bound keeps the cast to int in range.
                                     if (! (v >= 1.0) || v > kMaxDilation)
                                         fail ("a dilation is below 1 or too large");
                                     m.dilations.push_back (static_cast<int> (v));
                                 }
                             }

                             m.channels = readInt (*meta, "channels", defaultChannels, -1.0e9, 1.0e9);
                             if (const auto it = meta->find ("use_skip"); it != meta->end())
                             {
                                 if (! it->is_boolean())
                                     fail ("metadata \"use_skip\" is not a boolean");
                                 m.useSkip = it->get<bool>();
                             }
                             // Must precede the tensor reads, whose expected sizes are computed
                             // from the channel count. A value taken from defaultChannels is
                             // tested here too.
                             if (m.channels < 1 || m.channels > kMaxChannels)
                                 fail ("channel count outside 1 to 16");
                             if (m.dilations.empty())
                                 fail ("missing or empty \"dilations\"");
                             if (static_cast<int> (m.dilations.size()) > kMaxLayers)
                                 fail ("too many layers");

                             m.normFactor = readFloat (*meta, "norm_factor", 1.0f);
                             m.outputGain = readFloat (*meta, "output_gain", 1.0f);

                             const size_t C = static_cast<size_t> (m.channels);
                             const size_t L = m.dilations.size();
                             const json& w = *weights;
                             // WaveNet tensors may contain booleans, read as 0 or 1; the LSTM
                             // parser passes false and refuses them.
                             m.inputProjWeight = readTensor (w, "input_proj.weight", C, true);
                             m.inputProjBias = readTensor (w, "input_proj.bias", C, true);
                             m.layers.resize (L);

                             if (m.film)
                             {
                                 // Gammas and betas arrive in one tensor, hence the factor 2. The
                                 // layer count comes from the dilations, not from the "layers"
                                 // metadata.
                                 m.filmBias = readTensor (w, "film.bias", 2 * L * C, true);
                                 m.filmWeight = readTensor (w, "film.weight", 2 * L * C, true);
                                 for (size_t l = 0; l < L; ++l)
                                 {
                                     const std::string prefix = "convs." + std::to_string (l) + ".conv.";
                                     m.layers[l].convWeight = readTensor (w, prefix + "weight", 2 * C * C, true);
                                     m.layers[l].convBias = readTensor (w, prefix + "bias", C, true);
                                 }
                                 m.outProjWeight = readTensor (w, "out_proj.weight", C, true);
                                 m.outProjBias = readFirst (w, "out_proj.bias", true);
                             }
                             else
                             {
                                 for (size_t l = 0; l < L; ++l)
                                 {
                                     const std::string prefix = "layers." + std::to_string (l) + ".";
                                     // 2C outputs by C inputs by two taps, so 8 channels need 4 *
                                     // 8 * 8 = 256 values.
                                     m.layers[l].convWeight =
                                         readTensor (w, prefix + "dilated.conv.weight", 4 * C * C, true);
                                     m.layers[l].convBias = readTensor (w, prefix + "dilated.conv.bias", 2 * C, true);
                                     m.layers[l].resProjWeight =
                                         readTensor (w, prefix + "res_proj.weight", C * C, true);
                                     m.layers[l].resProjBias = readTensor (w, prefix + "res_proj.bias", C, true);
                                 }
                                 m.outProj1Weight = readTensor (w, "out_proj1.weight", C * C, true);
                                 m.outProj1Bias = readTensor (w, "out_proj1.bias", C, true);
                                 m.outProj2Weight = readTensor (w, "out_proj2.weight", C, true);
                                 m.outProj2Bias = readFirst (w, "out_proj2.bias", true);
                             }

                             // Repeats the limits above and adds the one on the sum of the
                             // dilations, which has not been tested up to this point.
                             if (auto problem = checkWaveNetModel (m); ! problem.empty())
                                 fail (problem);

                             out = std::move (m);
                             return true;
                         });
}

// Works like parseWaveNetJson, but is stricter: "model_type" must be present and exact, and
// booleans are not accepted in tensors. out changes only on success.
bool parseLstmJson (const std::string& text, LstmModelData& out, std::string* error)
{
    return parseGuarded (error,
                         [&]
                         {
                             const json root = json::parse (text);
                             const auto [meta, weights] = envelope (root);

                             const auto type = meta->find ("model_type");
                             if (type == meta->end() || ! type->is_string() || type->get<std::string>() != "LSTM")
                                 fail ("\"model_type\" is not \"LSTM\"");
                             // The record has no field for input size or layer count, so any value
                             // other than 1 cannot be represented. An absent key counts as 1.
                             if (readInt (*meta, "input_size", 1, -1.0e9, 1.0e9) != 1)
                                 fail ("\"input_size\" is not 1");
                             if (readInt (*meta, "num_layers", 1, -1.0e9, 1.0e9) != 1)
                                 fail ("\"num_layers\" is not 1");

                             LstmModelData m;
                             // The fallback 0 lies outside the valid range, which makes
                             // "hidden_size" a required key.
                             m.hiddenSize = readInt (*meta, "hidden_size", 0, -1.0e9, 1.0e9);
                             if (m.hiddenSize < 1 || m.hiddenSize > kMaxLstmHidden)
                                 fail ("\"hidden_size\" outside 1 to 96");
                             m.normFactor = readFloat (*meta, "norm_factor", 1.0f);
                             m.outputGain = readFloat (*meta, "output_gain", 1.0f);
                             // A file without a rate is taken as 48000.
                             m.sampleRate = readInt (*meta, "sample_rate", 48000, -1.0e9, 1.0e9);
                             if (m.sampleRate < 1 || m.sampleRate > kMaxSampleRate)
                                 fail ("\"sample_rate\" out of range");

                             const size_t H = static_cast<size_t> (m.hiddenSize);
                             const json& w = *weights;
                             // Sizes follow from H alone: with H = 32 the input weights need 128
                             // values and the recurrent ones 4096.
                             m.weightIh = readTensor (w, "lstm.weight_ih_l0", 4 * H, false);
                             m.weightHh = readTensor (w, "lstm.weight_hh_l0", 4 * H * H, false);
                             m.biasIh = readTensor (w, "lstm.bias_ih_l0", 4 * H, false);
                             m.biasHh = readTensor (w, "lstm.bias_hh_l0", 4 * H, false);
                             m.linWeight = readTensor (w, "linear.weight", H, false);
                             m.linBias = readFirst (w, "linear.bias", false);

                             if (auto problem = checkLstmModel (m); ! problem.empty())
                                 fail (problem);

                             out = std::move (m);
                             return true;
                         });
}

// ---------------------------------------------------------------------------------------------

std::string waveNetToJson (const WaveNetModelData& m)
{
    // Expects a model that would pass checkWaveNetModel, because nest2 and nest3 index the vectors
    // by C and L without bounds checks.
    const size_t C = static_cast<size_t> (m.channels);
    const size_t L = m.dilations.size();

    // With two taps a layer reaches back by its dilation, and the 1 is the current sample:
    // dilations 1, 2, 4, 8 give 16.
    long long receptive = 1;
    for (int d : m.dilations)
        receptive += d;

    json meta = json::object();
    meta["model_type"] = m.film ? "WaveNetFiLM" : "WaveNet";
    meta["channels"] = m.channels;
    meta["dilations"] = m.dilations;
    meta["use_skip"] = m.useSkip;
    meta["norm_factor"] = static_cast<double> (m.normFactor);
    meta["output_gain"] = static_cast<double> (m.outputGain);
    meta["sample_rate"] = 48000;
    // parseWaveNetJson does not read this key, the sample rate or the receptive field back; it
    // counts layers by the dilations.
    meta["layers"] = L;
    meta["receptive_field"] = receptive;

    json w = json::object();
    w["input_proj.weight"] = nest3 (m.inputProjWeight, C, 1, 1);
    w["input_proj.bias"] = flat (m.inputProjBias);
    if (m.film)
    {
        w["film.bias"] = flat (m.filmBias);
        // Written as a column, one value per row, with the length taken from the vector itself.
        w["film.weight"] = nest2 (m.filmWeight, m.filmWeight.size(), 1);
        for (size_t l = 0; l < L && l < m.layers.size(); ++l)
        {
            const std::string prefix = "convs." + std::to_string (l) + ".conv.";
            w[prefix + "weight"] = nest3 (m.layers[l].convWeight, C, C, 2);
            w[prefix + "bias"] = flat (m.layers[l].convBias);
        }
        w["out_proj.weight"] = nest3 (m.outProjWeight, 1, C, 1);
        // A one-element array, from which readFirst takes the value back.
        w["out_proj.bias"] = json::array ({ static_cast<double> (m.outProjBias) });
    }
    else
    {
        for (size_t l = 0; l < L && l < m.layers.size(); ++l)
        {
            const std::string prefix = "layers." + std::to_string (l) + ".";
            // Twice as many output rows as in the FiLM branch, in line with convOut in
            // checkWaveNetModel.
            w[prefix + "dilated.conv.weight"] = nest3 (m.layers[l].convWeight, 2 * C, C, 2);
            w[prefix + "dilated.conv.bias"] = flat (m.layers[l].convBias);
            w[prefix + "res_proj.weight"] = nest2 (m.layers[l].resProjWeight, C, C);
            w[prefix + "res_proj.bias"] = flat (m.layers[l].resProjBias);
        }
        w["out_proj1.weight"] = nest2 (m.outProj1Weight, C, C);
        w["out_proj1.bias"] = flat (m.outProj1Bias);
        w["out_proj2.weight"] = nest2 (m.outProj2Weight, 1, C);
        w["out_proj2.bias"] = json::array ({ static_cast<double> (m.outProj2Bias) });
    }

    json root = json::object();
    root["__metadata__"] = std::move (meta);
    root["weights"] = std::move (w);
    return root.dump();
}

// Has the same precondition as waveNetToJson, here that the model would pass checkLstmModel. The
// fixed input size and layer count are the values parseLstmJson insists on.
std::string lstmToJson (const LstmModelData& m)
{
    const size_t H = static_cast<size_t> (m.hiddenSize);
    json meta = json::object();
    meta["model_type"] = "LSTM";
    meta["input_size"] = 1;
    meta["num_layers"] = 1;
    meta["hidden_size"] = m.hiddenSize;
    meta["norm_factor"] = static_cast<double> (m.normFactor);
    meta["output_gain"] = static_cast<double> (m.outputGain);
    meta["sample_rate"] = m.sampleRate;

    json w = json::object();
    w["lstm.weight_ih_l0"] = nest2 (m.weightIh, 4 * H, 1);
    w["lstm.weight_hh_l0"] = nest2 (m.weightHh, 4 * H, H);
    w["lstm.bias_ih_l0"] = flat (m.biasIh);
    w["lstm.bias_hh_l0"] = flat (m.biasHh);
    w["linear.weight"] = nest2 (m.linWeight, 1, H);
    w["linear.bias"] = json::array ({ static_cast<double> (m.linBias) });

    json root = json::object();
    root["__metadata__"] = std::move (meta);
    root["weights"] = std::move (w);
    return root.dump();
}

namespace
{
// A small process-wide cache from (text, variant) to the parsed model.
template <typename Model, typename Parse>
std::shared_ptr<const Model> parseShared (const std::string& text, int variant, Parse&& parse)
{
    // The full text is kept and compared, so a hit is an exact match and not a hash guess.
    struct Entry
    {
        std::string text;
        int variant;
        std::shared_ptr<const Model> model;
    };
    // Statics in a template exist once per instantiation, so WaveNet and LSTM models have separate
    // locks and separate caches.
    static std::mutex lock;
    static std::deque<Entry> cache;
    constexpr size_t kKept = 8;
    {
        // Held for the lookup alone, so a slow parse does not block other threads. Two threads
        // arriving with the same new text may therefore both parse it and both add an entry.
        const std::lock_guard<std::mutex> sl (lock);
        for (const auto& e : cache)
            if (e.variant == variant && e.text == text)
                return e.model;
    }
    auto model = std::make_shared<Model>();
    // Failures are not remembered; the same bad text is parsed again on the next call.
    if (! parse (*model))
        return nullptr;
    const std::lock_guard<std::mutex> sl (lock);
    // Entries leave in order of insertion, and a hit does not renew one. A ninth entry pushes out
    // the oldest, whose model lives on while some caller still holds its pointer.
    cache.push_back ({ text, variant, model });
    if (cache.size() > kKept)
        cache.pop_front();
    return model;
}
} // namespace

// The default channel count is part of the key, because a text without "channels" parses
// differently for different defaults. The reason for a failure is dropped.
std::shared_ptr<const WaveNetModelData> sharedWaveNetParse (const std::string& text, int defaultChannels)
{
    return parseShared<WaveNetModelData> (
        text, defaultChannels, [&] (WaveNetModelData& m) { return parseWaveNetJson (text, defaultChannels, m); });
}

// Nothing but the text affects this parse, so the variant is a constant.
std::shared_ptr<const LstmModelData> sharedLstmParse (const std::string& text)
{
    return parseShared<LstmModelData> (text, 0, [&] (LstmModelData& m) { return parseLstmJson (text, m); });
}

} // namespace nn
} // namespace rindle
