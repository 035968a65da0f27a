// Every row of the report tables against the tables as the design writes them, kept in
// their own notation in reference/ and expanded here. The two were written apart, so a
// slip in one row of either (an element, a value kind, one byte of a key) shows as that row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "table_writes.h"

namespace {

using reporttest::blockIndex;
using reporttest::tableWrites;
using reporttest::Write;

// One entry as it is compared: a numeric write, or an alarm word with its count of rows.
struct Entry {
    std::string block;
    int element;
    std::string kind;   // raw, /10, /100, /1000, /10000 or alarm
    std::string key;    // for an alarm word, the count of its rows
    std::string where;  // the row it comes from, for the message
};

std::string describe(const Entry& e) {
    if (e.kind == "alarm")
        return e.block + " " + std::to_string(e.element) + ": " + e.key + " alarm rows";
    return e.block + " " + std::to_string(e.element) + " " + e.kind + " \"" + e.key + "\"";
}

bool sameEntry(const Entry& a, const Entry& b) {
    return a.block == b.block && a.element == b.element && a.kind == b.kind && a.key == b.key;
}

// The notation: a Register cell of one element or a range "A-B"; a Keys cell of items
// separated by commas, each a quoted key or quoted pieces and n joined by "+", followed by
// "for n = A to B" or "down to B", with an optional "step S"; an alarm row's Keys cell
// gives its count of alarm table rows.
class KeysCell {
public:
    explicit KeysCell(std::string_view text) : s_(text) {}

    std::vector<std::vector<std::string>> items() {
        std::vector<std::vector<std::string>> out;
        for (;;) {
            out.push_back(item());
            space();
            if (done()) return out;
            expect(",");
        }
    }

private:
    std::string_view s_;
    std::size_t at_ = 0;

    bool done() const { return at_ == s_.size(); }
    void space() {
        while (!done() && s_[at_] == ' ') ++at_;
    }
    bool take(std::string_view word) {
        space();
        if (s_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }
    void expect(std::string_view word) {
        if (!take(word)) fail("expected '" + std::string(word) + "'");
    }
    [[noreturn]] void fail(const std::string& why) const {
        throw std::runtime_error(why + " at byte " + std::to_string(at_) + " of the Keys cell");
    }
    int number() {
        space();
        const std::size_t from = at_;
        while (!done() && std::isdigit(static_cast<unsigned char>(s_[at_]))) ++at_;
        if (from == at_) fail("expected a number");
        return std::stoi(std::string(s_.substr(from, at_ - from)));
    }

    std::vector<std::string> item() {
        std::vector<std::string> pieces;  // "\0" stands for n
        bool hasN = false;
        do {
            space();
            if (take("\"")) {
                const std::size_t end = s_.find('"', at_);
                if (end == std::string_view::npos) fail("unclosed quote");
                pieces.emplace_back(s_.substr(at_, end - at_));
                at_ = end + 1;
            } else if (take("n")) {
                pieces.emplace_back(1, '\0');
                hasN = true;
            } else {
                fail("expected a quoted key or n");
            }
        } while (take("+"));
        if (!take("for n =")) {
            if (hasN) fail("n without its range");
            return {join(pieces, 0)};
        }
        if (!hasN) fail("a range without n");
        const int first = number();
        const bool down = take("down to");
        if (!down) expect("to");
        const int last = number();
        const int step = take("step") ? number() : 1;
        if (step <= 0 || (down ? first < last : first > last) ||
            (down ? first - last : last - first) % step != 0)
            fail("a range of n that does not end on its last value");
        std::vector<std::string> keys;
        for (int n = first; down ? n >= last : n <= last; n += down ? -step : step)
            keys.push_back(join(pieces, n));
        return keys;
    }
    static std::string join(const std::vector<std::string>& pieces, int n) {
        std::string key;
        for (const std::string& p : pieces)
            key += p == std::string(1, '\0') ? std::to_string(n) : p;
        return key;
    }
};

std::string trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return std::string(s);
}

struct Reference {
    std::vector<std::string> blocks;  // in the order the file gives them
    std::vector<Entry> entries;
};

// The writes of one reference file, in its row order.
Reference readReference(const std::string& table) {
    const std::string file = table + ".md";
    std::ifstream in(std::string(GENCTL_REPORT_REFERENCE) + "/" + file);
    if (!in) throw std::runtime_error("cannot read " + file);
    Reference ref;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = file + " line " + std::to_string(number) + ": " + line;
        if (line.rfind("Block `", 0) == 0) {
            const std::size_t end = line.find('`', 7);
            if (end == std::string::npos) throw std::runtime_error(where + ": no block name");
            ref.blocks.push_back(line.substr(7, end - 7));
            continue;
        }
        if (line.rfind("| ", 0) != 0 || line.rfind("| Register ", 0) == 0) continue;
        if (ref.blocks.empty()) throw std::runtime_error(where + ": a row before any block");
        // Register and Value hold no bar; the Keys cell is the rest, up to the closing bar.
        const std::size_t bar1 = line.find('|', 1);
        const std::size_t bar2 = bar1 == std::string::npos ? bar1 : line.find('|', bar1 + 1);
        const std::size_t close = line.rfind('|');
        if (bar2 == std::string::npos || close <= bar2)
            throw std::runtime_error(where + ": not three cells");
        const std::string reg = trim(std::string_view(line).substr(1, bar1 - 1));
        const std::string kind = trim(std::string_view(line).substr(bar1 + 1, bar2 - bar1 - 1));
        const std::string keys = trim(std::string_view(line).substr(bar2 + 1, close - bar2 - 1));

        const std::size_t dash = reg.find('-');
        const int first = std::stoi(reg.substr(0, dash));
        const int last = dash == std::string::npos ? first : std::stoi(reg.substr(dash + 1));
        if (last < first) throw std::runtime_error(where + ": a backward range");
        const std::string& block = ref.blocks.back();

        if (kind == "alarm") {
            if (dash != std::string::npos) throw std::runtime_error(where + ": an alarm range");
            ref.entries.push_back({block, first, kind, std::to_string(std::stoi(keys)), where});
            continue;
        }
        std::vector<std::vector<std::string>> items;
        try {
            items = KeysCell(keys).items();
        } catch (const std::exception& e) {
            throw std::runtime_error(where + ": " + e.what());
        }
        const int elements = last - first + 1;
        if (elements == 1) {
            for (const auto& item : items)
                for (const std::string& key : item)
                    ref.entries.push_back({block, first, kind, key, where});
            continue;
        }
        for (const auto& item : items) {
            if (static_cast<int>(item.size()) != elements)
                throw std::runtime_error(where + ": an item of " + std::to_string(item.size()) +
                                         " keys on " + std::to_string(elements) + " elements");
        }
        for (int j = 0; j < elements; ++j)
            for (const auto& item : items)
                ref.entries.push_back({block, first + j, kind, item[j], where});
    }
    return ref;
}

std::string defRow(const Write& w) {
    const std::string block = record::kBlocks[w.block].name;
    const std::string kind = w.kind == "raw" ? "raw" : "div" + w.kind.substr(1);
    return "GENCTL_REPORT(" + block + ", " + std::to_string(w.element) + ", " + kind + ", \"" +
           w.key + "\")";
}

// The table's writes in the given blocks, an alarm word's rows as one entry.
std::vector<Entry> tableEntries(const std::set<std::string>& blocks) {
    std::vector<Entry> out;
    for (const Write& w : tableWrites()) {
        const std::string block = record::kBlocks[w.block].name;
        if (!blocks.count(block)) continue;
        if (w.kind != "alarm") {
            out.push_back({block, w.element, w.kind, w.key, defRow(w)});
            continue;
        }
        if (!out.empty() && out.back().kind == "alarm" && out.back().block == block &&
            out.back().element == w.element) {
            out.back().key = std::to_string(std::stoi(out.back().key) + 1);
        } else {
            out.push_back({block, w.element, "alarm", "1", ""});
        }
        out.back().where = "GENCTL_REPORT_ALARMS(" + block + ", " + std::to_string(w.element) +
                           ", " + out.back().key + ")";
    }
    return out;
}

// The report tables, one file each, as report/report_tables.def lists them.
const char* const kTables[] = {
    "discrete_inputs", "clock_measurements", "engine_alarm_words", "controller_states",
    "trouble_codes",   "power_management",   "unit_states",        "engine_data",
    "engine_validity", "genset_presence",    "genset_power",
};

class ReportReference : public testing::TestWithParam<const char*> {};

TEST_P(ReportReference, EveryRowAsTheDesignWritesIt) {
    const Reference ref = readReference(GetParam());
    const std::set<std::string> blocks(ref.blocks.begin(), ref.blocks.end());
    const std::vector<Entry> table = tableEntries(blocks);

    // Rows compared in order, so that one changed row names itself; a row added or lost
    // shifts the rest, so the first few differences are all that is told.
    int told = 0;
    std::size_t differ = 0;
    const std::size_t n = std::max(ref.entries.size(), table.size());
    for (std::size_t i = 0; i < n; ++i) {
        const Entry* want = i < ref.entries.size() ? &ref.entries[i] : nullptr;
        const Entry* got = i < table.size() ? &table[i] : nullptr;
        if (want && got && sameEntry(*want, *got)) continue;
        ++differ;
        if (told++ >= 5) continue;
        ADD_FAILURE() << "write " << i + 1 << " differs\n  the design: "
                      << (want ? describe(*want) + "\n    from " + want->where : "nothing")
                      << "\n  the table:  "
                      << (got ? describe(*got) + "\n    row " + got->where : "nothing");
    }
    EXPECT_EQ(differ, 0u) << ref.entries.size() << " writes in the design, " << table.size()
                          << " in the table";
}

INSTANTIATE_TEST_SUITE_P(Tables, ReportReference, testing::ValuesIn(kTables),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

// The files between them give every block of the record once, in record order, so no row
// of the tables goes unchecked.
TEST(ReportReferenceFiles, EveryBlockOnceInRecordOrder) {
    std::vector<std::string> blocks;
    for (const char* table : kTables) {
        const Reference ref = readReference(table);
        blocks.insert(blocks.end(), ref.blocks.begin(), ref.blocks.end());
    }
    std::vector<std::string> record;
    for (const record::Block& b : record::kBlocks) record.emplace_back(b.name);
    EXPECT_EQ(blocks, record);
}

// The expansion of the notation itself, on rows of the design.
TEST(ReportReferenceFiles, NotationExpands) {
    struct Case {
        const char* cell;
        std::vector<std::vector<std::string>> items;
    } cases[] = {
        {R"("GB 位置合闸")", {{"GB 位置合闸"}}},
        {R"("市电（主网）同步禁止    ")", {{"市电（主网）同步禁止    "}}},
        {R"("在PMS ID" + n + "上存在报警" for n = 1 to 3)",
         {{"在PMS ID1上存在报警", "在PMS ID2上存在报警", "在PMS ID3上存在报警"}}},
        {R"("数字量输入 " + n for n = 108 down to 102 step 3)",
         {{"数字量输入 108", "数字量输入 105", "数字量输入 102"}}},
        {R"("a" + n for n = 9 to 11, "b", "c" + n + "d" for n = 2 to 6 step 2)",
         {{"a9", "a10", "a11"}, {"b"}, {"c2d", "c4d", "c6d"}}},
        {R"("x, y", "z")", {{"x, y"}, {"z"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(KeysCell(c.cell).items(), c.items) << c.cell;

    for (const char* bad :
         {R"("a" + n)", R"("a" for n = 1 to 2)", R"("a" + n for n = 1 to 4 step 2)",
          R"("a" + n for n = 3 to 1)", R"("a)", R"("a" "b")"}) {
        EXPECT_THROW(KeysCell(bad).items(), std::runtime_error) << bad;
    }
}

}  // namespace
