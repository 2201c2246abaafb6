// Typed texts written into the fields of G_DATA1 through TField::setText, as a bound edit does.
// Input: byte 0 picks the field, byte 1 the locale settings, the rest is the text.
//
// Properties: a text the rules accept is stored as the rules' value and shows as its canonical
// text, which reads back to the same value; a text they refuse raises EConvertError with the
// exact message and leaves the field as it was; nothing else is ever thrown.
#include "fuzz_check.h"
#include "fuzz_settings.h"

#include "data/core/errors.h"
#include "data/fields/fields.h"
#include "data/gdata1/gdata1.h"
#include "data/values/cp950.h"
#include "data/values/datetime.h"
#include "data/values/format_settings.h"
#include "data/values/local_clock.h"

#include <cctype>
#include <charconv>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

using namespace ax1;

namespace {

// One row in edit state: what a field needs of its row set.
class EditRow : public FieldOwner {
public:
    const std::string& ownerName() const override { return name_; }
    // Indexes outside 0 to 10 make at() throw std::out_of_range (a negative one turns into a huge
    // size_t); thrown inside setText, it reaches write() as an unexpected error and stops the run.
    const Value* currentValue(int i) const override { return &values_.at(static_cast<size_t>(i)); }
    void setCurrentValue(int i, Value v) override {
        values_.at(static_cast<size_t>(i)) = std::move(v);
    }
    // Only the current value is backed by storage; the read, old and new values are reported as
    // absent.
    const Value* readValue(int) const override { return nullptr; }
    std::optional<Value> oldValue(int) const override { return std::nullopt; }
    std::optional<Value> newValue(int) const override { return std::nullopt; }
    // Direct access to a slot, so that the target can seed and inspect a value without going
    // through the field it tests.
    Value& at(int i) { return values_.at(static_cast<size_t>(i)); }

private:
    std::string name_ = "Query1";
    // Indexes run from 0 to 10, and 10 is the largest entry of kPick; a larger entry there needs
    // more slots here.
    std::vector<Value> values_ = std::vector<Value>(11);
};

// The integer rule, read off its wording rather than the field's code: leading blanks, a sign,
// decimal digits or hexadecimal ones after "$" or "0x", nothing else, within 32 bits.
std::optional<int32_t> ruleInteger(std::string_view s) {
    // Only the space character is skipped, so a leading tab is refused later as a non-digit. A
    // text of nothing but spaces is no number.
    const size_t start = s.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    s.remove_prefix(start);
    bool negative = false;
    // One sign at most, and it comes before the base prefix: "-$1F" gives -31, while "$-1F" and
    // "--5" fail the digit check.
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.starts_with('$')) {
        base = 16;
        s.remove_prefix(1);
    } else if (s.starts_with("0x") || s.starts_with("0X")) {
        base = 16;
        s.remove_prefix(2);
    }
    // A lone sign or prefix, such as "-" or "0x", must stop here; the search for a nonzero digit
    // below would otherwise take it for zero.
    if (s.empty()) return std::nullopt;
    // Every character is checked first because the all-zero shortcut below returns without
    // parsing. Trailing blanks are refused too.
    for (const char c : s)
        if (base == 10 ? !std::isdigit(static_cast<unsigned char>(c))
                       : !std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    // Leading zeros do not count against the range.
    const size_t nonZero = s.find_first_not_of('0');
    // Zeros alone, as in "000" or "-$0", are the value 0.
    if (nonZero == std::string_view::npos) return 0;
    s.remove_prefix(nonZero);
    uint64_t magnitude = 0;
    // A magnitude beyond 64 bits is reported in ec, so a very long run of digits is refused
    // instead of wrapping.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    // Held in 64 bits so that its negation, 2147483648, can be represented. "-2147483648" is
    // therefore accepted and "2147483648" refused, and "$FFFFFFFF" is out of range, not -1.
    const int64_t lowest = std::numeric_limits<int32_t>::min();
    if (negative ? magnitude > static_cast<uint64_t>(-lowest)
                 : magnitude > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        return std::nullopt;
    return static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude)
                                         : static_cast<int64_t>(magnitude));
}

// The boolean rule: a case-blind prefix of "False", then of "True".
std::optional<bool> ruleBoolean(std::string_view s) {
    std::string lower(s);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The empty text is a prefix of every word and would otherwise read as false.
    if (lower.empty()) return std::nullopt;
    // The typed text has to be the prefix of the word, not the reverse: "fa" is false, but
    // "falsey" is refused. Blanks are not trimmed, so " true" is refused as well.
    if (std::string_view("false").starts_with(lower)) return false;
    if (std::string_view("true").starts_with(lower)) return true;
    return std::nullopt;
}

// Writes the text; true when it was taken. Checks what is thrown when it is not.
bool write(TField& field, const std::string& text, const std::string& refusal) {
    // A false result means that the refusal carried exactly the expected message, since any other
    // message aborts. Callers that pass {} as the refusal expect the text to be taken.
    try {
        field.setText(text);
        return true;
    } catch (const EConvertError& e) {
        FUZZ_CHECK(e.message() == refusal, "field %s, text '%s': message '%s'",
                   field.name().c_str(), fuzz::shown(text).c_str(),
                   fuzz::shown(e.message()).c_str());
        return false;
    } catch (const std::exception& e) {
        FUZZ_CHECK(false, "field %s, text '%s': unexpected error '%s'", field.name().c_str(),
                   fuzz::shown(text).c_str(), e.what());
    }
    // The failed check above aborts, so this only gives every path a return value.
    return false;
}

// A fixed clock makes an input give the same result on any day. The date case passes the same year
// to the reader, so both sides work from one current year.
constexpr CivilDateTime kNow{2024, 6, 15, 9, 30, 0, 0};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The fields and the row outlive a single input, so the settings and the starting value are
    // set again on every call.
    static const auto fields = makeGData1Fields("Query1");
    static EditRow row;
    // The initializer of a static runs on the first call only, which attaches the row and installs
    // the clock before any field is used.
    static bool once = [] {
        for (const auto& f : fields)
            f->setOwner(&row);
        setLocalClock([] { return kNow; });
        return true;
    }();
    (void)once;

    // Positions valid in both the field list and the row. With seven entries, a first byte of 11
    // gives 11 % 7 = 4 and so picks field 5.
    static constexpr int kPick[] = {0, 1, 2, 3,
                                    5, 9, 10}; // REC_NO .. BATCH, DATE_1, ISCHANGE, SCRIP
    const int index = kPick[data[0] % std::size(kPick)];
    const auto& locale = fuzz::localeSettings()[data[1] % fuzz::localeSettings().size()];
    setFormatSettings(locale.settings);
    TField& field = *fields[static_cast<size_t>(index)];
    const std::string text(fuzz::bytes(data + 2, size - 2));

    // A value the field holds before the write, so that a refused text visibly keeps it.
    const Value before = [&]() -> Value {
        switch (field.kind()) {
        case FieldKind::Integer:
            return int32_t{-7};
        case FieldKind::DateTime:
            return toDateTime({2001, 2, 3, 4, 5, 6, 0});
        case FieldKind::Boolean:
            return true;
        default:
            return std::string("AB");
        }
    }();
    // Stored directly in the row, so the starting value does not depend on setText.
    row.at(index) = before;
    // The raw text, not fuzz::shown, because the messages are compared exactly and shown escapes
    // bytes and shortens.
    const std::string shownText = "'" + text + "'";

    // The integer and boolean rules give no value for an empty text, which would count as a
    // refusal, yet here it must be taken and clear the field. A string field goes on to its own
    // case.
    if (text.empty() && field.kind() != FieldKind::String) {
        FUZZ_CHECK(write(field, text, {}) && field.isNull(), "the empty text must make %s null",
                   field.name().c_str());
        return 0;
    }

    switch (field.kind()) {
    case FieldKind::Integer: {
        const auto expected = ruleInteger(text);
        const bool taken = write(field, text,
                                 shownText + " is not a valid integer value for field '" +
                                     field.displayName() + "'");
        FUZZ_CHECK(taken == expected.has_value(), "integer '%s': taken %d, rule says %d",
                   fuzz::shown(text).c_str(), taken, expected.has_value());
        if (!taken) {
            FUZZ_CHECK(row.at(index) == before, "a refused integer text changed the field");
            break;
        }
        FUZZ_CHECK(row.at(index) == Value(*expected), "integer '%s' stored wrong",
                   fuzz::shown(text).c_str());
        const std::string shown = field.displayText();
        FUZZ_CHECK(shown == std::to_string(*expected), "integer shows as '%s'", shown.c_str());
        // The canonical text may differ from the typed one: "$1F" is stored as 31, shows as "31",
        // and that must be taken again.
        FUZZ_CHECK(write(field, shown, {}) && row.at(index) == Value(*expected),
                   "integer text '%s' does not read back", shown.c_str());
        break;
    }
    case FieldKind::Boolean: {
        const auto expected = ruleBoolean(text);
        const bool taken = write(field, text,
                                 shownText + " is not a valid boolean value for field '" +
                                     field.displayName() + "'");
        FUZZ_CHECK(taken == expected.has_value(), "boolean '%s': taken %d, rule says %d",
                   fuzz::shown(text).c_str(), taken, expected.has_value());
        if (!taken) {
            FUZZ_CHECK(row.at(index) == before, "a refused boolean text changed the field");
            break;
        }
        FUZZ_CHECK(row.at(index) == Value(*expected), "boolean '%s' stored wrong",
                   fuzz::shown(text).c_str());
        FUZZ_CHECK(field.displayText() == (*expected ? "True" : "False"), "boolean shows as '%s'",
                   field.displayText().c_str());
        break;
    }
    case FieldKind::DateTime: {
        // The expectation comes from the reader itself, so this case tests that the field passes
        // on the text, settings and year correctly; fuzz_datetime.cpp tests the reader and the
        // read-back.
        const auto expected = tryTextToDateTime(text, locale.settings, kNow.year);
        const bool taken = write(field, text, shownText + " is not a valid date and time");
        FUZZ_CHECK(taken == expected.has_value(), "date '%s' (%s): taken %d, reader says %d",
                   fuzz::shown(text).c_str(), locale.locale, taken, expected.has_value());
        if (!taken) {
            FUZZ_CHECK(row.at(index) == before, "a refused date text changed the field");
            break;
        }
        FUZZ_CHECK(row.at(index) == Value(*expected), "date '%s' stored wrong",
                   fuzz::shown(text).c_str());
        const std::string shown = field.displayText();
        FUZZ_CHECK(shown == dateTimeToText(*expected, locale.settings), "date shows as '%s'",
                   fuzz::shown(shown).c_str());
        break;
    }
    case FieldKind::String: {
        // Only a text without a code page 950 count may be refused. One that is merely too long is
        // taken and cut.
        const auto length = cp950Length(text);
        const bool taken = write(
            field, text, shownText + " contains characters that cannot be stored in code page 950");
        FUZZ_CHECK(taken == length.has_value(), "string '%s': taken %d, encodable %d",
                   fuzz::shown(text).c_str(), taken, length.has_value());
        if (!taken) {
            FUZZ_CHECK(row.at(index) == before, "a refused string changed the field");
            break;
        }
        const std::string stored = field.asString();
        FUZZ_CHECK(text.starts_with(stored), "stored '%s' is not a prefix of the text",
                   fuzz::shown(stored).c_str());
        // A stored text that has no count becomes 999 and fails the check, as long as the field
        // size is below that.
        FUZZ_CHECK(cp950Length(stored).value_or(999) <= static_cast<size_t>(field.size()),
                   "stored '%s' is over %d bytes", fuzz::shown(stored).c_str(), field.size());
        FUZZ_CHECK(fuzz::validUtf8(stored), "stored '%s' is not UTF-8",
                   fuzz::shown(stored).c_str());
        // The size is compared with code page 950 bytes, not UTF-8 ones: U+4E2D takes two of the
        // former and three of the latter.
        if (*length <= static_cast<size_t>(field.size()))
            FUZZ_CHECK(stored == text, "a text that fits was cut to '%s'",
                       fuzz::shown(stored).c_str());
        // The cross-kind reads of a string value follow the same rules as the typed texts.
        const auto asInt = ruleInteger(stored);
        // The expectation uses the stored text because a cut can change the number: "123456" cut
        // to four bytes must read as 1234. A failed check aborts rather than throws, so the
        // handler cannot hide it. An empty stored text has to be refused.
        try {
            const int32_t v = field.asInteger();
            FUZZ_CHECK(asInt && *asInt == v, "asInteger of '%s' gave %d",
                       fuzz::shown(stored).c_str(), v);
        } catch (const EConvertError&) {
            FUZZ_CHECK(!asInt, "asInteger of '%s' refused", fuzz::shown(stored).c_str());
        }
        // The empty string reads as false, as null does.
        const auto asBool = stored.empty() ? std::optional<bool>(false) : ruleBoolean(stored);
        try {
            const bool v = field.asBoolean();
            FUZZ_CHECK(asBool && *asBool == v, "asBoolean of '%s' gave %d",
                       fuzz::shown(stored).c_str(), v);
        } catch (const EConvertError&) {
            FUZZ_CHECK(!asBool, "asBoolean of '%s' refused", fuzz::shown(stored).c_str());
        }
        break;
    }
    case FieldKind::Memo: {
        // No refusal is allowed for a memo, whatever the bytes: malformed UTF-8 and characters
        // outside code page 950 must be kept whole.
        FUZZ_CHECK(write(field, text, {}), "the memo refused a text");
        FUZZ_CHECK(row.at(index) == Value(text), "the memo did not keep the whole text");
        // The text is never empty here, since the empty one returned earlier with the field null.
        FUZZ_CHECK(field.displayText() == "(MEMO)", "a memo with text shows '%s'",
                   field.displayText().c_str());
        break;
    }
    }
    return 0;
}
