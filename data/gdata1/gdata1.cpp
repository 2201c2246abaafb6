#include "data/gdata1/gdata1.h"

#include "data/core/errors.h"
#include "data/core/text.h"

namespace ax1 {

std::vector<std::unique_ptr<TField>> makeGData1Fields(const std::string& owner) {
    std::vector<std::unique_ptr<TField>> f;
    const auto origin = [](const char* column) { return std::string("AX1.G_DATA1.") + column; };
    int i = 0;
    const auto add = [&](auto field) {
        f.push_back(std::move(field));
        ++i;
    };
    add(std::make_unique<TIntegerField>(owner + "REC_NO", "REC_NO", "記錄編號", origin("REC_NO"),
                                        i));
    add(std::make_unique<TStringField>(owner + "ORDER_NO", "ORDER_NO", 10, "訂製號碼",
                                       origin("ORDER_NO"), i));
    add(std::make_unique<TStringField>(owner + "GRADE", "GRADE", 14, "品名規格", origin("GRADE"),
                                       i));
    add(std::make_unique<TStringField>(owner + "BATCH", "BATCH", 7, "批號", origin("BATCH"), i));
    add(std::make_unique<TStringField>(owner + "VOLUME", "VOLUME", 6, "", origin("VOLUME"), i));
    for (const char* column : {"DATE_1", "DATE_2", "DATE_3", "DATE_4"})
        add(std::make_unique<TDateTimeField>(owner + column, column, "", origin(column), i));
    add(std::make_unique<TBooleanField>(owner + "ISCHANGE", "ISCHANGE", "", origin("ISCHANGE"), i));
    add(std::make_unique<TMemoField>(owner + "SCRIP", "SCRIP", 1, "", origin("SCRIP"), i));
    return f;
}

namespace {

// The field objects come from the row layout in table order; each member points at its own.
template <typename T> T* take(TQuery& query, std::unique_ptr<TField> field) {
    auto* typed = dynamic_cast<T*>(field.get());
    if (!typed) throw Exception("Field " + field->name() + " is not of its declared class");
    query.addField(std::move(field));
    return typed;
}

// Replaces a statement list line by line: cleared, then every line appended in its order.
template <std::size_t N>
void replaceLines(TStrings& lines, const std::array<std::string_view, N>& with) {
    lines.clear();
    for (const std::string_view line : with)
        lines.add(std::string(line));
}

} // namespace

GData1Fields addGData1(TQuery& query, TUpdateSQL& updateSQL) {
    auto fields = makeGData1Fields(query.name());
    GData1Fields f;
    f.REC_NO = take<TIntegerField>(query, std::move(fields.at(0)));
    f.ORDER_NO = take<TStringField>(query, std::move(fields.at(1)));
    f.GRADE = take<TStringField>(query, std::move(fields.at(2)));
    f.BATCH = take<TStringField>(query, std::move(fields.at(3)));
    f.VOLUME = take<TStringField>(query, std::move(fields.at(4)));
    f.DATE_1 = take<TDateTimeField>(query, std::move(fields.at(5)));
    f.DATE_2 = take<TDateTimeField>(query, std::move(fields.at(6)));
    f.DATE_3 = take<TDateTimeField>(query, std::move(fields.at(7)));
    f.DATE_4 = take<TDateTimeField>(query, std::move(fields.at(8)));
    f.ISCHANGE = take<TBooleanField>(query, std::move(fields.at(9)));
    f.SCRIP = take<TMemoField>(query, std::move(fields.at(10)));
    query.sql().add(std::string(gdata1::kQueryText));
    query.setCachedUpdates(true);
    query.setUpdateObject(&updateSQL);
    // Several operators share the table: a save first checks that no one else has changed the
    // rows it changes (found by ORDER_NO as read, as its statements find them).
    updateSQL.setConflictCheck("G_DATA1", "ORDER_NO");
    return f;
}

void setUpGData1(TQuery& query, TUpdateSQL& updateSQL) {
    // The run-time statements replace the stored ones; the three row-set settings are written
    // with the values they already have. Changing the query text closes the row set, so it is
    // opened last, by the caller, after everything it depends on is in place.
    replaceLines(updateSQL.sql(UpdateKind::ukInsert), gdata1::kInsertSQL);
    replaceLines(updateSQL.sql(UpdateKind::ukModify), gdata1::kModifySQL);
    replaceLines(updateSQL.sql(UpdateKind::ukDelete), gdata1::kDeleteSQL);
    query.setCachedUpdates(true);
    query.setUpdateObject(&updateSQL);
    query.sql().clear();
    query.sql().add(std::string(gdata1::kQueryText));
    query.close();
}

GData1Fields assembleGData1(TQuery& query, TUpdateSQL& updateSQL) {
    GData1Fields fields = addGData1(query, updateSQL);
    setUpGData1(query, updateSQL);
    return fields;
}

bool findOrderNo(TQuery& query, const TField& orderNo, std::string_view text, bool afterCurrent,
                 bool equalFirst) {
    return query.findText(orderNo, afterCurrent, [&](std::string_view shown) {
        if (!startsWithText(shown, text)) return 0;
        return equalFirst && shown.size() == text.size() ? 2 : 1;
    });
}

} // namespace ax1
