// The change cache on its own, over a row store filled by hand: no database.
#include "data/rowset/change_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ax1;
using ::testing::ElementsAre;

namespace {

// Rows of two fields: an order number and a grade.
class ChangeCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        rows.reset({FieldKind::String, FieldKind::String});
        for (const char* orderNo : {"A1", "A2", "A3", "A4"})
            rows.append({std::string(orderNo), std::string("grade")});
        cache.reset();
    }

    static std::vector<Value> row(const char* orderNo, const char* grade) {
        return {std::string(orderNo), std::string(grade)};
    }
    std::vector<Value> shown(size_t i) const {
        std::vector<Value> out;
        cache.valuesOf(i, out);
        return out;
    }
    std::vector<Value> asRead(size_t i) const {
        std::vector<Value> out;
        rows.values(i, out);
        return out;
    }
    // The live rows, first to last, by their shown order numbers.
    std::vector<std::string> walk() const {
        std::vector<std::string> out;
        for (size_t i = cache.nextLive(0); i != ChangeCache::npos; i = cache.nextLive(i + 1))
            out.push_back(std::get<std::string>(shown(i)[0]));
        return out;
    }
    // The apply order as kind letters (M, I, D) with the row index.
    std::vector<std::string> order() const {
        std::vector<std::string> out;
        for (const ChangeCache::Change* c : cache.applyOrder())
            out.push_back(std::string(1, "MID"[static_cast<int>(c->kind)]) +
                          std::to_string(c->row));
        return out;
    }

    RowStore rows;
    ChangeCache cache{rows};
};

TEST_F(ChangeCacheTest, OneChangePerRowKeepsItsKindAndTheValuesAsRead) {
    cache.postEdit(1, row("A2", "first"));
    cache.postEdit(1, row("B2", "second"));
    ASSERT_EQ(cache.count(), 1u);
    EXPECT_EQ(cache.changeOf(1)->kind, UpdateKind::ukModify);
    EXPECT_EQ(shown(1), row("B2", "second"));
    EXPECT_EQ(asRead(1), row("A2", "grade")); // the old values stay those read

    // A new row keeps its insert however often it is posted again.
    const size_t added = cache.postNew(row("N1", "new"));
    cache.postEdit(added, row("N1", "newer"));
    EXPECT_EQ(added, 4u);
    EXPECT_EQ(cache.changeOf(added)->kind, UpdateKind::ukInsert);
    EXPECT_EQ(shown(added), row("N1", "newer"));
    EXPECT_TRUE(cache.appendedSinceCommit(added));
    EXPECT_EQ(cache.count(), 2u);
}

TEST_F(ChangeCacheTest, DeletionsAreKeptForADiscardAndANewRowDeletedIsSimplyGone) {
    cache.postEdit(0, row("A1", "changed"));
    cache.remove(0); // the modification becomes the deletion
    cache.remove(2);
    const size_t added = cache.postNew(row("N1", "new"));
    cache.remove(added);
    EXPECT_EQ(cache.changeOf(0)->kind, UpdateKind::ukDelete);
    EXPECT_TRUE(cache.changeOf(0)->newValues.empty());
    EXPECT_EQ(cache.changeOf(added), nullptr);
    EXPECT_EQ(cache.count(), 2u);
    EXPECT_EQ(cache.liveCount(), 2u);
    EXPECT_THAT(walk(), ElementsAre("A2", "A4"));
    EXPECT_EQ(cache.priorLive(2), 1u);
    EXPECT_EQ(cache.nextLive(2), 3u);

    cache.discard();
    EXPECT_TRUE(cache.empty());
    EXPECT_THAT(walk(), ElementsAre("A1", "A2", "A3", "A4"));
    EXPECT_EQ(shown(0), row("A1", "grade"));
    EXPECT_EQ(cache.rowCount(), 4u);
}

TEST_F(ChangeCacheTest, ApplyOrderIsDeletionsThenModificationsThenInsertionsEachByRow) {
    cache.postNew(row("N1", "new"));
    cache.postEdit(3, row("A4", "m"));
    cache.remove(2);
    cache.postEdit(0, row("A1", "m"));
    cache.postNew(row("N2", "new"));
    cache.remove(1);
    EXPECT_THAT(order(), ElementsAre("D1", "D2", "M0", "M3", "I4", "I5"));
    // Applying changes nothing: the order is the same again.
    EXPECT_THAT(order(), ElementsAre("D1", "D2", "M0", "M3", "I4", "I5"));
}

TEST_F(ChangeCacheTest, CommitMakesTheShownValuesTheValuesAsRead) {
    cache.postEdit(1, row("B2", "saved"));
    cache.remove(2);
    const size_t added = cache.postNew(row("N1", "new"));
    cache.commit();
    EXPECT_TRUE(cache.empty());
    EXPECT_EQ(asRead(1), row("B2", "saved"));
    EXPECT_EQ(asRead(added), row("N1", "new"));
    EXPECT_FALSE(cache.appendedSinceCommit(added));
    EXPECT_THAT(walk(), ElementsAre("A1", "B2", "A4", "N1"));

    // A later change of a saved row has the saved values as its old values, and a discard now
    // keeps what was committed.
    cache.postEdit(added, row("N1", "again"));
    EXPECT_EQ(cache.changeOf(added)->kind, UpdateKind::ukModify);
    cache.discard();
    EXPECT_THAT(walk(), ElementsAre("A1", "B2", "A4", "N1"));
    EXPECT_EQ(shown(added), row("N1", "new"));
}

// A save whose outcome was unknown turned out committed while the operator went on editing: what
// it wrote becomes the values as read, and only what came after stays to be saved (as the
// kinds the table now needs: a row it inserted is modified or deleted from then on).
TEST_F(ChangeCacheTest, ChangesFoundWrittenLaterAreCommittedUnderTheEditsMadeSince) {
    cache.postEdit(0, row("A1", "written"));             // unchanged since
    cache.postEdit(1, row("A2", "written"));             // edited again since
    cache.remove(2);                                     // deleted
    const size_t kept = cache.postNew(row("N1", "new")); // inserted, edited since
    const size_t gone = cache.postNew(row("N2", "new")); // inserted, deleted since
    const size_t same = cache.postNew(row("N3", "new")); // inserted, unchanged since
    std::vector<ChangeCache::Change> written;
    for (const ChangeCache::Change* c : cache.applyOrder())
        written.push_back(*c);
    const size_t rowCount = rows.size();

    cache.postEdit(1, row("A2", "since"));
    cache.postEdit(kept, row("N1", "since"));
    cache.remove(gone);
    const size_t later = cache.postNew(row("N4", "later")); // appended since
    cache.postEdit(3, row("A4", "since"));                  // a row not in that save

    cache.commitWritten(written, rowCount);
    EXPECT_EQ(asRead(0), row("A1", "written"));
    EXPECT_EQ(asRead(1), row("A2", "written"));
    EXPECT_EQ(asRead(kept), row("N1", "new"));
    EXPECT_EQ(asRead(same), row("N3", "new"));
    EXPECT_FALSE(cache.appendedSinceCommit(same));
    EXPECT_TRUE(cache.appendedSinceCommit(later));
    EXPECT_TRUE(cache.insertedHere(kept));
    EXPECT_THAT(order(), ElementsAre("D" + std::to_string(gone), "M1", "M3",
                                     "M" + std::to_string(kept), "I" + std::to_string(later)));
    EXPECT_THAT(walk(), ElementsAre("A1", "A2", "A4", "N1", "N3", "N4"));
    EXPECT_EQ(shown(1), row("A2", "since"));
    // A discard now goes back to what the table holds: the written save, without the later
    // edits.
    cache.discard();
    EXPECT_THAT(walk(), ElementsAre("A1", "A2", "A4", "N1", "N2", "N3"));
    EXPECT_EQ(shown(1), row("A2", "written"));
    EXPECT_EQ(shown(gone), row("N2", "new"));
}

// The search looks at the texts as the rows show them: a change's new text, not the text read;
// no deleted row; the rows appended; the nearest in the order of the search among equals.
TEST_F(ChangeCacheTest, FindTextSeesTheRowsAsShownAndWrapsFromTheStart) {
    const auto equalOrStarts = [](const char* text) {
        return [text](std::string_view s) {
            return s == text ? 2 : s.substr(0, std::string_view(text).size()) == text ? 1 : 0;
        };
    };
    EXPECT_EQ(cache.findText(0, 0, equalOrStarts("A3")), 2u);
    EXPECT_EQ(cache.findText(0, 3, equalOrStarts("A")), 3u); // from the row itself
    EXPECT_EQ(cache.findText(0, 4, equalOrStarts("A")), 0u); // past the end: from the start
    EXPECT_EQ(cache.findText(0, 0, equalOrStarts("Z")), ChangeCache::npos);

    cache.postEdit(2, row("B3", "grade")); // A3 is shown as B3
    cache.remove(0);                       // A1 gone
    const size_t added = cache.postNew(row("A3", "new"));
    EXPECT_EQ(cache.findText(0, 0, equalOrStarts("A3")), added);
    EXPECT_EQ(cache.findText(0, 0, equalOrStarts("B")), 2u);
    EXPECT_EQ(cache.findText(0, 0, equalOrStarts("A1")), ChangeCache::npos);
    EXPECT_EQ(cache.findText(0, 2, equalOrStarts("A")), 3u); // A4, before the new row
    EXPECT_EQ(cache.findText(0, added, equalOrStarts("A")), added);
    EXPECT_EQ(cache.findText(1, 0, equalOrStarts("new")), added); // another field
    cache.discard();
    EXPECT_EQ(cache.findText(0, 0, equalOrStarts("A3")), 2u);
    EXPECT_EQ(cache.findText(0, 0, equalOrStarts("A1")), 0u);
}

} // namespace
