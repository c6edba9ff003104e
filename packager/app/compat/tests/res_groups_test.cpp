// Group numbering of the resource database (the packed-size estimate, 0.73 of each size, and
// the file count, with the edges where a group closes) and the order groups are read back in.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db/cpp_sqlite3.h"
#include "res_database.h"

namespace zpk::packager {
namespace {

// Runs AssignGroups over a table of sizes and bounds, then checks the size comparators and the
// reading of stored groups. A GroupCase holds the input together with the group expected for each
// file, matched by position. Assign turns it into records, has them numbered in place and returns
// only the ids. The database test works on a file in its own temporary folder and removes both at
// the end.
struct GroupCase {
    const char* what;
    std::vector<uint64_t> sizes;
    uint64_t max_size;
    uint32_t max_count;
    std::vector<int32_t> groups;
};

std::vector<int32_t> Assign(const GroupCase& c) {
    std::vector<ResFileRecord> records;
    // Every record gets the same path, since only the sizes and the running count decide the
    // numbering.
    for (const uint64_t size : c.sizes) records.push_back(ResFileRecord{"/g/f", size, 0});
    AssignGroups(&records, c.max_size, c.max_count);
    std::vector<int32_t> groups;
    for (const ResFileRecord& record : records) groups.push_back(record.group_id);
    return groups;
}

TEST(AssignGroups, NumbersGroupsByEstimateAndCount) {
    constexpr uint64_t k1 = 1024;
    constexpr uint64_t g5 = 5ull * 1024 * 1024 * 1024;
    const GroupCase cases[] = {
        {"count 2 over five files", {1, 1, 1, 1, 1}, kUnsetSize, 2, {0, 0, 1, 1, 2}},
        {"estimates 730 + 292 fit 1k, 1460 alone", {1000, 400, 2000}, k1, kUnsetCount, {0, 0, 1}},
        {"both bounds, the size one closes", {1000, 400, 2000, 10}, k1, 100, {0, 0, 1, 2}},
        {"first file too big leaves group 0 empty", {2000, 100}, k1, kUnsetCount, {1, 2}},
        {"a big file sits alone between small ones", {10, 5000, 10}, k1, kUnsetCount, {0, 1, 2}},
        {"count equal to the maximum stays", {1, 1, 1}, kUnsetSize, 3, {0, 0, 0}},
        {"estimate equal to the maximum stays", {1000}, 730, kUnsetCount, {0}},
        {"estimate one above the maximum closes", {1000, 1}, 730, kUnsetCount, {0, 1}},
        {"5g holds an estimate of 5368709080", {7354395000, 1000, 100}, g5, kUnsetCount, {0, 0, 1}},
        {"no bounds: one group", {1, 1ull << 40, 7, 0}, kUnsetSize, kUnsetCount, {0, 0, 0, 0}},
        {"count 0: every file its own group from 1", {5, 5, 5}, kUnsetSize, 0, {1, 2, 3}},
        {"no files", {}, k1, 1, {}},
        {"empty files count, not weigh", {0, 0, 0}, 1, 2, {0, 0, 1}},
    };
    // Traced for {1000, 400, 2000, 10} with 1k: 730 + 292 = 1022 fits group 0, 1460 opens group 1,
    // and the last file opens group 2 because group 1 is already over the bound. The number goes
    // up before the record is placed, so an oversized first file gets 1 and not 0.
    for (const GroupCase& c : cases) EXPECT_EQ(Assign(c), c.groups) << c.what;
}

TEST(AssignGroups, SizeOrdersAreStableWithinEqualSizes) {
    std::vector<ResFileRecord> records = {
        {"a", 5, 0}, {"b", 1, 0}, {"c", 5, 0}, {"d", 9, 0}, {"e", 1, 0}};
    std::vector<ResFileRecord> asc = records;
    // Equal sizes keep their input order only if the comparator is strict and answers false for
    // them: b and e (1), a and c (5), then d (9).
    std::stable_sort(asc.begin(), asc.end(), CompareSizeAsc);
    std::vector<ResFileRecord> desc = records;
    std::stable_sort(desc.begin(), desc.end(), CompareSizeDesc);
    std::string asc_names;
    std::string desc_names;
    for (const ResFileRecord& r : asc) asc_names += r.path;
    for (const ResFileRecord& r : desc) desc_names += r.path;
    EXPECT_EQ(asc_names, "beacd");
    EXPECT_EQ(desc_names, "dacbe");
}

// Groups come in the order their first row was stored, whatever their numbers; a group's rows
// come highest priority first, then by path, each distinct pair once.
TEST(ResourceDatabase, ReadsGroupsInStoredOrderAndRowsByPriority) {
    char folder[] = "/tmp/resdb-XXXXXX";
    // mkdtemp writes the final name into its argument, so the template has to be a writable array.
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/r.db";
    ASSERT_EQ(CreateResourceDatabase(path), 1u);
    {
        CppSQLite3DB db;
        db.open(ToUtf16(path).c_str());
        db.RunStatement(
            u"insert into resources (path, groupid, priority) values ('b', 5, 0), ('x', 2, 0), "
            u"('a', 5, 0), ('z', -1, 0), ('c', 5, 3), ('a', 5, 0), (null, 2, 1);");
        std::vector<int32_t> groups;
        EXPECT_TRUE(ReadGroupIds(db, &groups));
        // Group 5 owns the first stored row, then 2, then -1; the excluded group is listed like
        // the others.
        EXPECT_EQ(groups, (std::vector<int32_t>{5, 2, -1}));
        std::string rows;
        for (const GroupRow& row : ReadGroupRows(db, 5))
            rows += std::to_string(row.priority) + "?" + row.path + " ";
        // Group 5 has four stored rows, but ('a', 0) occurs twice and is returned once.
        EXPECT_EQ(rows, "3?c 0?a 0?b ");
        const std::vector<GroupRow> two = ReadGroupRows(db, 2);
        ASSERT_EQ(two.size(), 2u);
        // The row with the NULL path comes first through its priority of 1, ahead of x with 0.
        EXPECT_EQ(two[0].path, "");  // NULL reads empty
        EXPECT_TRUE(ReadGroupRows(db, 7).empty());
        // The connection is closed before the file is unlinked and its folder removed, as rmdir
        // needs an empty folder.
        db.close();
    }
    unlink(path.c_str());
    rmdir(folder);
}

}  // namespace
}  // namespace zpk::packager
