// The three statements of G_DATA1 that the record editor installs in UpdateSQL1 when its window is
// first activated, line by line. Every blank is part of the text that runs.
#pragma once

#include <array>
#include <string_view>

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

} // namespace ax1::gdata1
