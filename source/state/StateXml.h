#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <memory>

namespace rindle
{

/** The type of the parameter tree, of its state and of every A/B slot tree. It is fixed at
    construction; use this rather than reading the live tree's type, which another thread may
    be replacing. */
const juce::Identifier& parameterTreeType();

/** Largest host state blob we accept (a real one is a few tens of kilobytes). */
constexpr size_t kMaxStateBytes = 8u * 1024u * 1024u;

/** Largest preset file we read (a real one is a few kilobytes). */
constexpr size_t kMaxPresetBytes = 1024u * 1024u;

/** Deepest element nesting we hand to the XML parser. Our documents nest four levels
    (root, slot element, slot tree, PARAM); the framework's parser recurses per level. */
constexpr int kMaxXmlDepth = 8;

/** UTF-8 bytes to text: refuses invalid UTF-8 (overlong forms, surrogates, code points above
    U+10FFFF) and embedded NUL bytes; a leading byte-order mark is dropped. */
bool utf8ToText (const void* data, size_t numBytes, juce::String& text);

/** Parses XML text entirely from memory. Documents with a DTD or any other "<!" declaration
    than a comment, with entity references other than the five predefined ones and well-formed
    character references, with nesting deeper than kMaxXmlDepth or with anything the strict
    shape check cannot follow are refused before the framework's parser sees them, so nothing
    in a file can make the parser read other files, expand entities or recurse without bound. */
std::unique_ptr<juce::XmlElement> parseXmlSafely (const juce::String& text);

/** The framework's binary state wrapper (magic number, length, UTF-8 XML) unwrapped with the
    bounds and checks above. */
std::unique_ptr<juce::XmlElement> unwrapStateXml (const void* data, int sizeInBytes);

/** A number from attribute text, read like the framework reads it (leading blanks, a sign, a
    decimal number with optional exponent, anything after it ignored, no number gives 0) but
    without its integer overflow on long digit runs and independent of the locale; "nan" and
    "inf" give the non-finite values so that callers can drop them. */
double parseNumberText (const juce::String& text);

/** A property value as a number (text through parseNumberText) or as a switch (text: a non-zero
    leading integer, "true" or "yes"). */
double varToDouble (const juce::var& v);
bool varToBool (const juce::var& v);

/** A clean copy of a "Parameters" tree for the given parameter tree: only PARAM children whose
    id names a parameter, each id once (the first wins), each with only its id and, when the
    stored value is finite, that value clamped to the parameter's range (choices and switches
    rounded to a legal index); a non-finite or missing value leaves the value out, so the
    parameter falls back to its default. No root properties are carried over. */
juce::ValueTree sanitisedParameterTree (const juce::AudioProcessorValueTreeState& apvts, const juce::ValueTree& source);

} // namespace rindle
