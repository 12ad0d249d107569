/*
 * Checks the log type record and the dictionary that keeps such records under string keys. An
 * entry made with Add gets its key from the type's text at that moment, while a write through Item
 * takes the key from the caller. The tests follow what comes of this split: keys that no longer
 * match the text, removal by key, and an order set by first addition. The dictionary holds shared
 * pointers, so a change made through one handle shows in the other. Every test builds its own
 * objects, so the tests can run in any order.
 */
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Orvane/Libraries/Standard.hpp>

using namespace Orvane::Libraries::Standard;

namespace {

using Names = std::vector<std::string>;

TEST(LogTypeTest, ConstructorsFillTheDefaults) {
    struct Case {
        const char* what;
        LogType type;
        std::int32_t level;
        bool visible;
    };
    const Case cases[] = {
        {"text", LogType("Error"), 0, true},
        {"level, text", LogType(3, "Error"), 3, true},
        {"level 0, text", LogType(0, "Error"), 0, true},
        {"text, visible", LogType("Error", false), 0, false},
        {"level, text, visible", LogType(-2, "Error", false), -2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.type.Text(), "Error");
        EXPECT_EQ(c.type.Level(), c.level);
        EXPECT_EQ(c.type.Visible(), c.visible);
    }
    LogType t("Error");
    t.Level(7);
    t.Text("Warn");
    t.Visible(false);
    EXPECT_EQ(t.Level(), 7);
    EXPECT_EQ(t.Text(), "Warn");
    EXPECT_FALSE(t.Visible());
}

TEST(LogTypeDictionaryTest, DuplicateAddFailsAndIndexerWriteReplaces) {
    LogTypeDictionary d;
    d.Add("Error");
    // Kept to prove below that a refused Add leaves this very object in place, since comparing
    // shared pointers compares addresses.
    auto first = d.Item("Error");
    // Every Add overload refuses an existing key and leaves the entry alone.
    const std::function<void()> adds[] = {
        [&] { d.Add("Error"); },
        [&] { d.Add("Error", false); },
        [&] { d.Add(std::make_shared<LogType>("Error")); },
    };
    for (const auto& add : adds) {
        EXPECT_THROW(add(), ArgumentException);
        EXPECT_EQ(d.Count(), 1);
        EXPECT_EQ(d.Item("Error"), first);
    }
    // ArgumentException can also be caught as std::invalid_argument, so a caller can handle it
    // without naming the library's own type.
    try {
        d.Add("Error");
        FAIL() << "no exception";
    } catch (const std::invalid_argument&) {
    }

    auto second = std::make_shared<LogType>(5, "Error");
    // Writing the object already stored is no duplicate error; the next write swaps the object
    // under the same key, so the count stays at 1.
    d.Item("Error", first);
    d.Item("Error", second);
    EXPECT_EQ(d.Count(), 1);
    EXPECT_EQ(d.Item("Error"), second);
}

TEST(LogTypeDictionaryTest, StoresAndHandsOutTheSameObject) {
    LogTypeDictionary d;
    auto t = std::make_shared<LogType>("Info");
    d.Add(t);
    EXPECT_EQ(d.Item("Info").get(), t.get());
    d.Item("Info")->Visible(false);
    EXPECT_FALSE(t->Visible());
}

TEST(LogTypeDictionaryTest, KeyIsFixedWhenTheEntryIsMade) {
    LogTypeDictionary d;
    d.Add("Error");
    auto warning = std::make_shared<LogType>("Warning");
    d.Item("Warn", warning);
    EXPECT_EQ(d.Count(), 2);
    // ToArray lists the texts, not the keys: the entry stored under "Warn" appears as "Warning".
    EXPECT_EQ(d.ToArray(), (Names{"Error", "Warning"}));
    EXPECT_EQ(d.Item("Warn"), warning);
    EXPECT_THROW(d.Item("Warning"), KeyNotFoundException);
    d.Remove(warning);  // looks for the key "Warning"
    EXPECT_EQ(d.Count(), 2);

    auto t = d.Item("Error");
    // Renaming the type changes what ToArray lists but not the key, so the lookup still needs
    // "Error".
    t->Text("Other");
    EXPECT_EQ(d.Item("Error"), t);
    EXPECT_EQ(d.ToArray(), (Names{"Other", "Warning"}));
    EXPECT_THROW(d.Item("Other"), KeyNotFoundException);
}

TEST(LogTypeDictionaryTest, RemoveGoesByKeyNotByObject) {
    LogTypeDictionary d;
    d.Add("Error");
    d.Add("Info");
    d.Remove(std::make_shared<LogType>("Error"));
    EXPECT_EQ(d.ToArray(), Names{"Info"});
    d.Remove("Absent");
    d.Remove(std::make_shared<LogType>("Absent"));
    // A null pointer is ignored like an absent key, whereas Add refuses one.
    d.Remove(std::shared_ptr<LogType>());
    d.Remove("Info");
    EXPECT_EQ(d.Count(), 0);
    d.Clear();
    EXPECT_EQ(d.Count(), 0);
    EXPECT_EQ(d.ToArray(), Names{});
}

TEST(LogTypeDictionaryTest, OrderIsFirstAdditionAndSurvivesRewritesAndRemovals) {
    LogTypeDictionary d;
    d.Add("a");
    d.Add("b");
    d.Add("c");
    d.Item("a", std::make_shared<LogType>("a2"));  // rewrite keeps the place
    EXPECT_EQ(d.ToArray(), (Names{"a2", "b", "c"}));
    d.Remove("b");
    d.Add("b");  // a key added again goes to the end
    d.Add("d");
    EXPECT_EQ(d.ToArray(), (Names{"a2", "c", "b", "d"}));
    d.Clear();
    d.Add("z");
    EXPECT_EQ(d.ToArray(), Names{"z"});
}

TEST(LogTypeDictionaryTest, KeysAreCaseSensitiveAndMissingKeysFail) {
    LogTypeDictionary d;
    d.Add("Error");
    d.Add("error");
    EXPECT_EQ(d.Count(), 2);
    EXPECT_THROW(d.Item("ERROR"), KeyNotFoundException);
    try {
        d.Item("Nope");
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_NE(std::string(e.what()).find("Nope"), std::string::npos);
    }
}

TEST(LogTypeDictionaryTest, NullTypesAreRefused) {
    LogTypeDictionary d;
    EXPECT_THROW(d.Add(std::shared_ptr<LogType>()), ArgumentException);
    // A refused write must not leave an empty entry under "x", which the count of 0 confirms.
    EXPECT_THROW(d.Item("x", nullptr), ArgumentException);
    EXPECT_EQ(d.Count(), 0);
}

}  // namespace
