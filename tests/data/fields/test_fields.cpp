/*
 * Checks how the G_DATA1 fields turn text and values into stored values and back, using a one-row
 * owner held in memory in place of a data set. A write passes the rules of the field's kind first
 * and then goes to the owner, which accepts it only in edit or insert state. Reads come back from
 * the owner's row without those rules. One enum gives the position of a column in the fields, the
 * row and the cached old and new values. Date texts also depend on the process-wide format
 * settings and clock, which the fixture sets before each test.
 */
#include "data/core/errors.h"
#include "data/fields/fields.h"
#include "data/gdata1/gdata1.h"
#include "data/values/format_settings.h"
#include "data/values/local_clock.h"

#include <gtest/gtest.h>

using namespace ax1;

namespace {

// A row set of one row held in memory: the state flag stands for edit or insert state against
// browse state; old and new values are what a cached change would give.
class MemoryRow : public FieldOwner {
public:
    // Indexed by column number. A default Value is null, so a fresh row reads as all null.
    std::vector<Value> row = std::vector<Value>(11);
    bool hasRow = true;
    bool editing = true;
    bool cached = true;
    // An empty optional means there is no such value, while an optional holding a null Value means
    // the value is null. The tests of old and new values rely on the difference.
    std::vector<std::optional<Value>> oldValues = std::vector<std::optional<Value>>(11);
    std::vector<std::optional<Value>> newValues = std::vector<std::optional<Value>>(11);
    // Counts accepted writes only, so a test can tell that nothing was stored even where the
    // stored value would have been equal.
    int writes = 0;

    const std::string& ownerName() const override { return name_; }
    // A null pointer means there is no row, which is not the same as a row whose value is null: a
    // null memo shows "(Memo)", a memo without a row shows nothing.
    const Value* currentValue(int i) const override {
        return hasRow ? &row[static_cast<size_t>(i)] : nullptr;
    }
    void setCurrentValue(int i, Value v) override {
        // The state is checked before anything changes, so a refused write leaves both the row and
        // the counter as they were.
        if (!editing)
            throw EDatabaseError(componentMessage(name_, "Dataset not in edit or insert mode"));
        row[static_cast<size_t>(i)] = std::move(v);
        ++writes;
    }
    // Gives the old value as a pointer, or null where there is none. Unlike oldValue it does not
    // require cached update mode.
    const Value* readValue(int i) const override {
        const auto& v = oldValues[static_cast<size_t>(i)];
        return v ? &*v : nullptr;
    }
    std::optional<Value> oldValue(int i) const override {
        checkCached();
        return oldValues[static_cast<size_t>(i)];
    }
    std::optional<Value> newValue(int i) const override {
        checkCached();
        return newValues[static_cast<size_t>(i)];
    }

private:
    void checkCached() const {
        if (!cached) throw EDatabaseError(componentMessage(name_, "Not in cached update mode"));
    }
    std::string name_ = "Query1";
};

// The order must match that of makeGData1Fields, because these numbers index the fields as well as
// the vectors of MemoryRow.
enum Col {
    REC_NO,
    ORDER_NO,
    GRADE,
    BATCH,
    VOLUME,
    DATE_1,
    DATE_2,
    DATE_3,
    DATE_4,
    ISCHANGE,
    SCRIP
};

// The last argument is in microseconds: 500'000 is half a second.
TDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int us = 0) {
    return toDateTime({y, mo, d, h, mi, s, us});
}

class Fields : public ::testing::Test {
protected:
    // Dates without a year take it from the clock, so it is fixed at 17 May 2004; otherwise "5/17"
    // would give another result each year. The fields are built with the fixture but have no owner
    // until the loop below.
    void SetUp() override {
        setFormatSettings(FormatSettings{});
        setLocalClock([] { return CivilDateTime{2004, 5, 17, 9, 30, 0, 0}; });
        for (auto& f : fields)
            f->setOwner(&row);
    }
    // The clock is shared by the whole process, so the fixed one must not stay behind for other
    // tests. The format settings need no such step, as no test here changes them.
    void TearDown() override { setLocalClock({}); }

    TField& f(Col c) { return *fields[static_cast<size_t>(c)]; }

    // Writes `text` and expects it refused with `message`, the row as before.
    template <class E>
    void expectRefused(Col c, const std::string& text, const std::string& message) {
        // Both the values and the write count are kept: comparing values alone would miss a write
        // that stored the same value again.
        const std::vector<Value> before = row.row;
        const int writes = row.writes;
        try {
            f(c).setText(text);
            // ADD_FAILURE lets the function go on to compare the row, where FAIL would return at
            // once. An exception of a type other than E is not caught here and fails the calling
            // test.
            ADD_FAILURE() << "'" << text << "' was accepted";
        } catch (const E& e) {
            EXPECT_EQ(e.message(), message);
        }
        EXPECT_EQ(row.row, before);
        EXPECT_EQ(row.writes, writes);
    }

    // Declared before the fields, so it is destroyed after them and their owner pointer stays
    // valid for as long as they exist.
    MemoryRow row;
    std::vector<std::unique_ptr<TField>> fields = makeGData1Fields("Query1");
};

} // namespace

TEST_F(Fields, TheElevenFieldsOfGData1) {
    struct Want {
        const char* name;
        const char* fieldName;
        FieldKind kind;
        const char* typeName;
        int size;
        const char* label;
        const char* displayName;
    };
    // A field's name is the component name followed by the column name. Where the label is empty,
    // displayName falls back to the column name, as for VOLUME. Size limits string fields only:
    // the memo has size 1 and still takes long texts.
    const Want want[] = {
        {"Query1REC_NO", "REC_NO", FieldKind::Integer, "Integer", 0, "記錄編號", "記錄編號"},
        {"Query1ORDER_NO", "ORDER_NO", FieldKind::String, "String", 10, "訂製號碼", "訂製號碼"},
        {"Query1GRADE", "GRADE", FieldKind::String, "String", 14, "品名規格", "品名規格"},
        {"Query1BATCH", "BATCH", FieldKind::String, "String", 7, "批號", "批號"},
        {"Query1VOLUME", "VOLUME", FieldKind::String, "String", 6, "", "VOLUME"},
        {"Query1DATE_1", "DATE_1", FieldKind::DateTime, "DateTime", 0, "", "DATE_1"},
        {"Query1DATE_2", "DATE_2", FieldKind::DateTime, "DateTime", 0, "", "DATE_2"},
        {"Query1DATE_3", "DATE_3", FieldKind::DateTime, "DateTime", 0, "", "DATE_3"},
        {"Query1DATE_4", "DATE_4", FieldKind::DateTime, "DateTime", 0, "", "DATE_4"},
        {"Query1ISCHANGE", "ISCHANGE", FieldKind::Boolean, "Boolean", 0, "", "ISCHANGE"},
        {"Query1SCRIP", "SCRIP", FieldKind::Memo, "Memo", 1, "", "SCRIP"},
    };
    ASSERT_EQ(fields.size(), 11u);
    for (size_t i = 0; i < fields.size(); ++i) {
        const TField& field = *fields[i];
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(field.name(), want[i].name);
        EXPECT_EQ(field.fieldName(), want[i].fieldName);
        EXPECT_EQ(field.kind(), want[i].kind);
        EXPECT_STREQ(field.typeName(), want[i].typeName);
        EXPECT_EQ(field.size(), want[i].size);
        EXPECT_EQ(field.displayLabel(), want[i].label);
        EXPECT_EQ(field.displayName(), want[i].displayName);
        EXPECT_EQ(field.origin(), std::string("AX1.G_DATA1.") + want[i].fieldName);
        EXPECT_EQ(field.index(), static_cast<int>(i));
        EXPECT_EQ(field.alignment(), i == 0 ? Alignment::Right : Alignment::Left);
    }
}

TEST_F(Fields, OnlyTheRecordNumberRefusesCharacters) {
    // acceptsChar judges a single character without its context and is stricter than setText: '$',
    // 'x' and the blank are refused here, although "$FF", "0x1A" and "  42" are valid as whole
    // texts.
    for (char32_t c : {U'+', U'-', U'0', U'5', U'9'})
        EXPECT_TRUE(f(REC_NO).acceptsChar(c));
    for (char32_t c : {U'a', U' ', U'.', U'$', U'x', U'新', U'/'})
        EXPECT_FALSE(f(REC_NO).acceptsChar(c));
    for (Col c : {ORDER_NO, GRADE, DATE_1, ISCHANGE, SCRIP})
        for (char32_t ch : {U'a', U' ', U'新', U'$'})
            EXPECT_TRUE(f(c).acceptsChar(ch));
}

TEST_F(Fields, IntegerTexts) {
    struct Case {
        const char* text;
        int32_t value;
    };
    // Leading blanks come first, then one sign, then an optional $ or 0x for hex. The range is
    // judged on the signed result: -0x80000000 is -2147483648 and fits, while $80000000 would be
    // 2147483648 and is refused below. Leading zeros do not count towards the range.
    const Case accepted[] = {
        {"123", 123},
        {"  42", 42},
        {"+7", 7},
        {"-0", 0},
        {"-2147483648", INT32_MIN},
        {"2147483647", INT32_MAX},
        {"$FF", 255},
        {"0x1A", 26},
        {"0X1a", 26},
        {"-$10", -16},
        {"$7FFFFFFF", INT32_MAX},
        {"-0x80000000", INT32_MIN},
        {"0000000000012", 12},
    };
    for (const auto& k : accepted) {
        SCOPED_TRACE(k.text);
        f(REC_NO).setText(k.text);
        EXPECT_EQ(f(REC_NO).value(), Value(k.value));
        EXPECT_EQ(f(REC_NO).asInteger(), k.value);
    }
    // Leaves a known value in the row. It must still be there after all the refused texts that
    // follow.
    f(REC_NO).setText("-15");
    EXPECT_EQ(f(REC_NO).displayText(), "-15");
    EXPECT_EQ(f(REC_NO).editText(), "-15");
    // Blanks are allowed in front only, so "42 " is refused, and a tab does not count as a blank.
    // A sign must come before the hex prefix, a prefix or sign needs digits after it, and
    // full-width digits are not digits here.
    for (const char* text :
         {"12a", "42 ", "2147483648", "-2147483649", "$80000000", "+", "-", "$", "0x", " ", "1 2",
          "1,000", "99999999999999999999", "１２", "$G", "0x-1", "--1", "\t5"}) {
        SCOPED_TRACE(text);
        expectRefused<EConvertError>(REC_NO, text,
                                     std::string("'") + text +
                                         "' is not a valid integer value for field '記錄編號'");
    }
    EXPECT_EQ(f(REC_NO).asInteger(), -15);
    // The empty text clears the field to null, whereas a single blank is refused as a bad number.
    f(REC_NO).setText("");
    EXPECT_TRUE(f(REC_NO).isNull());
    EXPECT_EQ(f(REC_NO).displayText(), "");
}

TEST_F(Fields, StringTextsKeepAtMostSizeBytesOfCodePage950) {
    struct Case {
        Col col;
        const char* text;
        const char* stored;
    };
    // The limit counts code page 950 bytes, two for each Chinese character and for the euro sign,
    // not the bytes of the UTF-8 string. GRADE holds 14, so seven such characters fit. "A品名規格品名"
    // takes 1 + 12 = 13 bytes and the next character would need 15, so the cut comes one byte
    // early. ORDER_NO holds 10 and keeps five, VOLUME holds 6 and keeps three.
    const Case cases[] = {
        {GRADE, "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMN"},
        {GRADE, "品名規格品名規格品名", "品名規格品名規"},
        {GRADE, "A品名規格品名規格", "A品名規格品名"}, // no half character: 13 bytes
        {ORDER_NO, "訂製號碼訂製", "訂製號碼訂"},
        {ORDER_NO, "ORD-000001", "ORD-000001"},
        {BATCH, "  12 ", "  12 "}, // no blanks trimmed
        {VOLUME, "", ""},          // the empty text stores an empty string, not null
        {VOLUME, "€€€€", "€€€"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        f(k.col).setText(k.text);
        EXPECT_EQ(f(k.col).value(), Value(std::string(k.stored)));
        EXPECT_EQ(f(k.col).displayText(), k.stored);
        EXPECT_FALSE(f(k.col).isNull());
    }
    f(GRADE).setValue(std::string(30, 'x')); // a string value is cut the same way
    EXPECT_EQ(f(GRADE).asString(), std::string(14, 'x'));
}

TEST_F(Fields, StringTextsCodePage950CannotHoldAreRefused) {
    f(GRADE).setText("品名");
    // One character outside the code page refuses the whole text: "ok😀" is not stored as "ok". The
    // last text is not valid UTF-8 and gets the same error.
    for (const char* text : {"这个", "café", "ok😀", "ab\xff"}) {
        SCOPED_TRACE(text);
        expectRefused<EConvertError>(GRADE, text,
                                     std::string("'") + text +
                                         "' contains characters that cannot be stored in code "
                                         "page 950");
    }
    EXPECT_EQ(f(GRADE).asString(), "品名");
}

TEST_F(Fields, ValuesAsReadStayWhole) {
    // Longer than Size and outside code page 950: the row's values are never cut or checked.
    const std::string longGrade = "品名規格品名規格品名規格 extra 😀";
    const TDateTime precise = at(2004, 5, 17, 10, 11, 12, 345'678);
    // Assigned to the row directly, as a fetch would do, because going through the fields would
    // cut, check and round the values.
    row.row[GRADE] = longGrade;
    row.row[DATE_1] = precise;
    row.row[SCRIP] = std::string(100'000, 'm');
    EXPECT_EQ(f(GRADE).value(), Value(longGrade));
    EXPECT_EQ(f(GRADE).asString(), longGrade);
    EXPECT_EQ(f(GRADE).displayText(), longGrade);
    EXPECT_EQ(f(DATE_1).asDateTime(), precise);
    EXPECT_EQ(f(SCRIP).asString().size(), 100'000u);
    // Reading a value that breaks the field's rules must not write a corrected one back, or merely
    // showing a record would change it.
    EXPECT_EQ(row.writes, 0);
}

TEST_F(Fields, DateTimeTexts) {
    struct Case {
        const char* text;
        TDateTime value;
        const char* shown;
    };
    // Two-digit years fall between 1954 and 2053, a hundred years starting fifty before the
    // clock's 2004: 54 gives 1954 and 53 gives 2053. A time alone falls on 30 December 1899, the
    // zero day of TDateTime. The display leaves out a midnight time and never shows fractions, so
    // 0:00:00.5 shows the date only although the half second is stored.
    const Case cases[] = {
        {"1/2/03", at(2003, 1, 2), "1/2/03"},
        {"1/2/54", at(1954, 1, 2), "1/2/54"},
        {"1/2/53", at(2053, 1, 2), "1/2/53"},
        {"5/17", at(2004, 5, 17), "5/17/04"},
        {"5/17/04 0:00", at(2004, 5, 17), "5/17/04"},
        {"5/17/04 0:00:00.5", at(2004, 5, 17, 0, 0, 0, 500'000), "5/17/04"},
        {"5/17/04 14:30:05", at(2004, 5, 17, 14, 30, 5), "5/17/04 2:30:05 pm"},
        {"9:15 am", at(1899, 12, 30, 9, 15), "12/30/99 9:15:00 am"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        f(DATE_2).setText(k.text);
        EXPECT_EQ(f(DATE_2).asDateTime(), k.value);
        EXPECT_EQ(f(DATE_2).displayText(), k.shown);
    }
    // The parts are checked against the calendar and the clock, not adjusted: 30 February does not
    // become 1 March, and hour 25 does not run into the next day.
    for (const char* text : {"2/30/04", "13/1/04", "5/17/04 25:00", "yesterday", "12a"}) {
        SCOPED_TRACE(text);
        expectRefused<EConvertError>(DATE_2, text,
                                     std::string("'") + text + "' is not a valid date and time");
    }
    f(DATE_2).setText("");
    EXPECT_TRUE(f(DATE_2).isNull());
    EXPECT_EQ(f(DATE_2).displayText(), "");
}

// A value set from code is rounded to the nearest millisecond, not cut: 123'456 microseconds
// become 123'000, and 999'600 round up to a full second and carry into the seconds. The 1850 date
// lies before the zero day and must round by its time of day in the same way, 1'499 to 1'000.
TEST_F(Fields, DateTimeValuesAreKeptToTheMillisecond) {
    f(DATE_3).setValue(at(2004, 5, 17, 10, 0, 0, 123'456));
    EXPECT_EQ(f(DATE_3).asDateTime(), at(2004, 5, 17, 10, 0, 0, 123'000));
    f(DATE_3).setValue(at(2004, 5, 17, 10, 0, 0, 999'600));
    EXPECT_EQ(f(DATE_3).asDateTime(), at(2004, 5, 17, 10, 0, 1));
    f(DATE_3).setValue(at(1850, 1, 1, 0, 0, 0, 1'499));
    EXPECT_EQ(f(DATE_3).asDateTime(), at(1850, 1, 1, 0, 0, 0, 1'000));
    f(DATE_4).setValue(todayAtMidnight());
    EXPECT_EQ(f(DATE_4).displayText(), "5/17/04");
}

TEST_F(Fields, BooleanTexts) {
    struct Case {
        const char* text;
        bool value;
    };
    // A text is accepted if it is a beginning of "True" or "False" in any letter case. That is why
    // "fa" passes, while "fx" and the longer "falsey" do not. Blanks are not trimmed and digits
    // have no meaning.
    const Case accepted[] = {{"FALSE", false}, {"fa", false}, {"f", false},  {"False", false},
                             {"T", true},      {"tRu", true}, {"true", true}};
    for (const auto& k : accepted) {
        SCOPED_TRACE(k.text);
        f(ISCHANGE).setText(k.text);
        EXPECT_EQ(f(ISCHANGE).value(), Value(k.value));
        EXPECT_EQ(f(ISCHANGE).displayText(), k.value ? "True" : "False");
    }
    for (const char* text : {"yes", "no", "falsey", "trueish", " t", "t ", "0", "1", "fx"}) {
        SCOPED_TRACE(text);
        expectRefused<EConvertError>(ISCHANGE, text,
                                     std::string("'") + text +
                                         "' is not a valid boolean value for field 'ISCHANGE'");
    }
    // The empty text would be a beginning of both words, but it clears the field. A null then
    // reads as false through asBoolean, so only isNull tells it from a stored False.
    f(ISCHANGE).setText("");
    EXPECT_TRUE(f(ISCHANGE).isNull());
    EXPECT_FALSE(f(ISCHANGE).asBoolean());
    f(ISCHANGE).setValue(true);
    EXPECT_TRUE(f(ISCHANGE).asBoolean());
    f(ISCHANGE).clear();
    EXPECT_TRUE(f(ISCHANGE).isNull());
}

TEST_F(Fields, TheMemoIsOneStringAndEmptyMeansNull) {
    // The display never shows the text itself, only whether there is any: "(Memo)" for null or
    // empty, "(MEMO)" for filled.
    EXPECT_EQ(f(SCRIP).displayText(), "(Memo)"); // null
    const std::string note = "第一行\r\n第二行 😀 no code page limit " + std::string(5000, 'z');
    f(SCRIP).setText(note);
    EXPECT_EQ(f(SCRIP).asString(), note);
    EXPECT_EQ(f(SCRIP).displayText(), "(MEMO)");
    EXPECT_EQ(f(SCRIP).editText(), "(MEMO)");
    // Here the memo differs from the string fields: an empty string becomes null, where VOLUME
    // keeps it as an empty string.
    f(SCRIP).setValue(std::string());
    EXPECT_TRUE(f(SCRIP).isNull());
    EXPECT_EQ(f(SCRIP).asString(), "");
    EXPECT_EQ(f(SCRIP).displayText(), "(Memo)");
    f(SCRIP).setText("x");
    f(SCRIP).setText("");
    EXPECT_TRUE(f(SCRIP).isNull());
    row.row[SCRIP] = std::string(); // an empty memo as read: shown as empty
    EXPECT_EQ(f(SCRIP).displayText(), "(Memo)");
}

TEST_F(Fields, WritingOutsideEditOrInsertStateFails) {
    // Set in the row directly, since the fields could not write once editing is off.
    row.row[REC_NO] = int32_t{7};
    row.row[GRADE] = std::string("品名");
    row.editing = false;
    const char* message = "Query1: Dataset not in edit or insert mode";
    const struct {
        Col col;
        // The empty texts matter as much as the others: clearing to null and storing an empty
        // string are writes too and must meet the same state check.
        const char* text;
    } writes[] = {{REC_NO, "8"},       {REC_NO, ""}, {ORDER_NO, "A1"}, {GRADE, ""},
                  {DATE_1, "5/17/04"}, {DATE_1, ""}, {ISCHANGE, "t"},  {SCRIP, "note"}};
    for (const auto& w : writes) {
        SCOPED_TRACE(f(w.col).fieldName());
        expectRefused<EDatabaseError>(w.col, w.text, message);
    }
    EXPECT_THROW(f(ISCHANGE).setValue(true), EDatabaseError);
    EXPECT_THROW(f(GRADE).clear(), EDatabaseError);
    EXPECT_THROW(f(DATE_4).setValue(todayAtMidnight()), EDatabaseError);
    EXPECT_EQ(row.writes, 0);
    EXPECT_EQ(f(REC_NO).asInteger(), 7);
    // A text the field refuses is refused for that before the state is looked at.
    expectRefused<EConvertError>(REC_NO, "12a",
                                 "'12a' is not a valid integer value for field '記錄編號'");
}

TEST_F(Fields, NullAndNoRowReadAsEmpty) {
    // The display text is left out of this loop because a null memo with a row shows "(Memo)".
    // Without a row, in the loop below, it is empty for the memo as well.
    for (auto& field : fields) {
        SCOPED_TRACE(field->fieldName());
        EXPECT_TRUE(field->isNull());
        EXPECT_EQ(field->asInteger(), 0);
        EXPECT_EQ(field->asString(), "");
        EXPECT_FALSE(field->asBoolean());
        EXPECT_EQ(field->asDateTime(), TDateTime{});
    }
    row.row[REC_NO] = int32_t{3};
    row.row[SCRIP] = std::string("text");
    // The two values stay in the vector but can no longer be reached, because currentValue now
    // answers with a null pointer.
    row.hasRow = false; // closed, or open without rows
    for (auto& field : fields) {
        SCOPED_TRACE(field->fieldName());
        EXPECT_TRUE(field->isNull());
        EXPECT_EQ(field->displayText(), "");
        EXPECT_EQ(field->editText(), "");
        EXPECT_EQ(field->asString(), "");
    }
    TIntegerField loose("X", "X", "", "", 0); // a field of no row set
    EXPECT_TRUE(loose.isNull());
    // Without an owner there is nobody to object to the missing cached mode, so an old value is
    // simply absent. A write has nowhere to go and throws.
    EXPECT_EQ(loose.oldValue(), std::nullopt);
    EXPECT_THROW(loose.setText("1"), EDatabaseError);
}

TEST_F(Fields, OldAndNewValuesComeFromTheOwner) {
    row.oldValues[ORDER_NO] = Value(std::string("A-1"));
    row.newValues[ORDER_NO] = Value(std::string("A-2"));
    // Emplace gives an optional that holds a null Value, as for a column changed to null. The old
    // value of REC_NO was never set and so stays absent.
    row.newValues[REC_NO].emplace(); // null, not absent
    EXPECT_EQ(f(ORDER_NO).oldValue(), Value(std::string("A-1")));
    EXPECT_EQ(f(ORDER_NO).newValue(), Value(std::string("A-2")));
    EXPECT_EQ(f(REC_NO).oldValue(), std::nullopt);
    ASSERT_TRUE(f(REC_NO).newValue().has_value());
    EXPECT_TRUE(isNull(*f(REC_NO).newValue()));
    // Outside cached mode the error comes from the owner and passes through the field unchanged,
    // which is why the message starts with the owner's name.
    row.cached = false;
    try {
        (void)f(ORDER_NO).oldValue();
        ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Query1: Not in cached update mode");
    }
}

TEST_F(Fields, StringValuesGoThroughTheTextRulesOfOtherKinds) {
    // A string given to setValue is parsed as setText would parse it, so leading blanks, "t" and a
    // date without a year work here too.
    f(REC_NO).setValue(std::string("  12"));
    EXPECT_EQ(f(REC_NO).asInteger(), 12);
    f(ISCHANGE).setValue(std::string("t"));
    EXPECT_TRUE(f(ISCHANGE).asBoolean());
    f(DATE_1).setValue(std::string("5/17"));
    EXPECT_EQ(f(DATE_1).asDateTime(), at(2004, 5, 17));
    // A Boolean has no conversion to an integer field. This is a database error, not a conversion
    // error, and it leaves the 12 in place, as the next line shows.
    EXPECT_THROW(f(REC_NO).setValue(true), EDatabaseError);
    EXPECT_EQ(f(REC_NO).asString(), "12");
    EXPECT_EQ(f(ISCHANGE).asString(), "True");
    EXPECT_EQ(f(DATE_1).asString(), "5/17/04");
}
