// The statement parameter scanner (parseParams): ":NAME" references become "?".
//
// Properties: every name becomes exactly one "?" (the question marks of the text, less those
// inside names, plus one per name); a name holds none of the characters that end one; the text
// only shrinks, by the names and by the second ":" of each "::"; valid UTF-8 stays valid UTF-8
// and no multi-byte character is split into a name boundary; a text without ":" comes back
// as it is; scanning is pure (the same text gives the same result).
#include "fuzz_check.h"

#include "data/save/updatesql.h"

#include <algorithm>

using namespace ax1;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in = fuzz::bytes(data, size);
    const ParsedStatement out = parseParams(in);

    const auto count = [](std::string_view s, char c) {
        return static_cast<size_t>(std::count(s.begin(), s.end(), c));
    };
    size_t marksInNames = 0, colonsInNames = 0, nameBytes = 0;
    for (const std::string& name : out.params) {
        marksInNames += count(name, '?');
        colonsInNames += count(name, ':');
        nameBytes += name.size();
        FUZZ_CHECK(name.find_first_of(" ,;)\r\n") == std::string::npos,
                   "name '%s' holds an end character", fuzz::shown(name).c_str());
        FUZZ_CHECK(in.find(":" + name) != std::string_view::npos, "name '%s' is not in the text",
                   fuzz::shown(name).c_str());
    }
    FUZZ_CHECK(count(out.text, '?') == count(in, '?') - marksInNames + out.params.size(),
               "'%s' gives '%s' with %zu names", fuzz::shown(in).c_str(),
               fuzz::shown(out.text).c_str(), out.params.size());
    // ":NAME" (1 + n bytes) becomes "?" and "::" becomes ":"; nothing else changes length.
    FUZZ_CHECK(out.text.size() + nameBytes <= in.size(), "the text grew");
    const size_t collapsed = in.size() - nameBytes - out.text.size();
    FUZZ_CHECK(count(out.text, ':') + collapsed + out.params.size() + colonsInNames ==
                   count(in, ':'),
               "the colons of '%s' do not add up", fuzz::shown(in).c_str());
    if (fuzz::validUtf8(in)) {
        FUZZ_CHECK(fuzz::validUtf8(out.text), "'%s' gives malformed '%s'", fuzz::shown(in).c_str(),
                   fuzz::shown(out.text).c_str());
        for (const std::string& name : out.params)
            FUZZ_CHECK(fuzz::validUtf8(name), "malformed name '%s'", fuzz::shown(name).c_str());
    }
    if (in.find(':') == std::string_view::npos)
        FUZZ_CHECK(out.text == in && out.params.empty(), "a text without ':' changed");
    FUZZ_CHECK(parseParams(in) == out, "two scans differ");
    return 0;
}
