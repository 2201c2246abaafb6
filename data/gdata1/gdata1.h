// G_DATA1 as the record editor works with it, in one place: its eleven field objects, the three
// statements that the window's activation set-up installs in the update object (line by line;
// every blank is part of the text that runs), the query text, and the set-up itself.
#pragma once

#include "data/fields/fields.h"
#include "data/rowset/query.h"
#include "data/save/updatesql.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ax1::gdata1 {

inline constexpr std::array<std::string_view, 15> kInsertSQL = {
    "INSERT INTO G_DATA1 ",
    " ( ORDER_NO, ",
    " GRADE , ",
    " BATCH , ",
    " VOLUME, ",
    " DATE_1, ",
    " DATE_2, ",
    " DATE_3, ",
    " DATE_4, ",
    " ISCHANGE, ",
    " SCRIP )",
    " VALUES ",
    " (:ORDER_NO,:GRADE,:BATCH,:VOLUME, ",
    " :DATE_1,:DATE_2,:DATE_3,:DATE_4, ",
    " :ISCHANGE,:SCRIP ) ",
};

// ISCHANGE is not among the columns set: a change of it in a row read from the database is never
// written back. The row is found by ORDER_NO as read.
inline constexpr std::array<std::string_view, 12> kModifySQL = {
    "UPDATE G_DATA1 ",       "SET ",
    "ORDER_NO = :ORDER_NO,", "GRADE    = :GRADE   ,",
    "BATCH    = :BATCH   ,", "VOLUME   = :VOLUME  ,",
    "DATE_1   = :DATE_1  ,", "DATE_2   = :DATE_2  ,",
    "DATE_3   = :DATE_3  ,", "DATE_4   = :DATE_4  ,",
    "SCRIP    = :SCRIP  ",   "WHERE ORDER_NO = :OLD_ORDER_NO",
};

inline constexpr std::array<std::string_view, 2> kDeleteSQL = {
    "DELETE FROM G_DATA1 ",
    "WHERE ORDER_NO = :OLD_ORDER_NO",
};

inline constexpr std::string_view kQueryText = "SELECT * FROM G_DATA1";

} // namespace ax1::gdata1

namespace ax1 {

// The eleven fields of G_DATA1 in table order, named for the row set `owner` ("Query1" gives
// Query1REC_NO ... Query1SCRIP), with their sizes, labels and origins.
std::vector<std::unique_ptr<TField>> makeGData1Fields(const std::string& owner);

// The field objects of a row set of G_DATA1, by their declared classes.
struct GData1Fields {
    TIntegerField* REC_NO = nullptr;
    TStringField* ORDER_NO = nullptr;
    TStringField* GRADE = nullptr;
    TStringField* BATCH = nullptr;
    TStringField* VOLUME = nullptr;
    TDateTimeField* DATE_1 = nullptr;
    TDateTimeField* DATE_2 = nullptr;
    TDateTimeField* DATE_3 = nullptr;
    TDateTimeField* DATE_4 = nullptr;
    TBooleanField* ISCHANGE = nullptr;
    TMemoField* SCRIP = nullptr;
};

// The row set's stored settings: the eleven fields added to `query` (named after it), the query
// text, cached updates on and `updateSQL` as its update object.
GData1Fields addGData1(TQuery& query, TUpdateSQL& updateSQL);

// The activation set-up, step by step and in its order: the insert, modify and delete statements
// each cleared and given their lines one at a time; cached updates on; the update object; the
// query text cleared and given its one line; the row set closed. Opening it comes next.
void setUpGData1(TQuery& query, TUpdateSQL& updateSQL);

// Both: a row set and update object made and set up as the window makes and sets up its own.
GData1Fields assembleGData1(TQuery& query, TUpdateSQL& updateSQL);

// The find of an order number: moves `query` as TQuery::findText does to the row whose ORDER_NO
// equals `text` (when `equalFirst`), else to the first that starts with it, from the current
// row (or, with `afterCurrent`, the row after it) on and wrapping once. ASCII letters match
// without regard to case, as order numbers are typed either way; nothing else is folded.
// False when no row matches: the current row stays.
bool findOrderNo(TQuery& query, const TField& orderNo, std::string_view text, bool afterCurrent,
                 bool equalFirst);

} // namespace ax1
