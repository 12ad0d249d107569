/*
 * Checks the code list classes in both directions, code to text and text to code, against one
 * hand-written table of entries. A view made of static-function pointers gives the classes one
 * shape, so a single loop can find a list by name, search it and compare its sequences. Further
 * tests pin what the table cannot show: codes and texts that are refused, the reply bit in command
 * codes, clock conversions and first use from several threads. The last two tests fill a plain
 * ByteCodeList by hand to show its empty state and how duplicates resolve.
 */
#include <Orvane/Kinetrix/ModelQ/ByteCodeList.hpp>
#include <Orvane/Kinetrix/ModelQ/CodeLists.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane::Kinetrix::ModelQ;

namespace {

// Uniform access to the static members of one list class.
struct ListView {
    const char* name;
    std::int32_t (*count)();
    // The sequences come as pointers, and the table test checks both for null before it reads
    // through them.
    const std::vector<std::uint8_t>* (*codes)();
    const std::vector<std::string>* (*texts)();
    std::string (*findText)(std::uint8_t);
    std::uint8_t (*findCode)(const std::string&);
};

// L needs five static members whose signatures match the fields of ListView; a different return or
// parameter type stops the build instead of failing a test.
template <class L>
ListView View(const char* name) {
    // Aggregate initialisation goes by position, so this order has to follow the order of the
    // fields in ListView.
    return {name, &L::Count, &L::GetCodes, &L::GetTexts, &L::FindText, &L::FindCode};
}

// The registry of the lists under test. A new list class needs an entry here, its rows in
// kRegistered and one row in the count test; the size checks of those tests fail while one of the
// three is left behind.
const std::vector<ListView>& Lists() {
    // Built on the first call and constant from then on, so the references that ListNamed hands
    // out stay valid until the program ends.
    static const std::vector<ListView> lists = {
        View<CommandCodeList>("CommandCodeList"),
        View<ModeCodeList>("ModeCodeList"),
        View<SystemClockCodeList>("SystemClockCodeList"),
        View<ErrorReplyCodeList>("ErrorReplyCodeList"),
        View<CommInterfaceCodeList>("CommInterfaceCodeList"),
        View<ZeroStateCodeList>("ZeroStateCodeList"),
        View<ControlMethodCodeList>("ControlMethodCodeList"),
        View<ControlStateCodeList>("ControlStateCodeList"),
        View<ControlReplyCodeList>("ControlReplyCodeList"),
        View<ReplyStartCodeList>("ReplyStartCodeList"),
        View<ErrorCodeList>("ErrorCodeList"),
        View<TestItemIndexList>("TestItemIndexList"),
        View<ProductInfomationIndexList>("ProductInfomationIndexList"),
        View<ConfigParameterIndexList>("ConfigParameterIndexList"),
        View<ControlParameterIndexList>("ControlParameterIndexList"),
    };
    return lists;
}

// Compares the characters of the names, not the pointers, so a name from any string literal or
// table row finds its view.
const ListView& ListNamed(const std::string& name) {
    for (const ListView& list : Lists()) {
        if (name == list.name) {
            return list;
        }
    }
    // std::out_of_range derives from std::logic_error and not the other way round, so a misspelt
    // list name cannot satisfy a check that expects std::out_of_range.
    throw std::logic_error("no list " + name);
}

// One expected entry. The list name is part of the key because texts repeat across lists: "モータフリー"
// is 0x00 in ZeroStateCodeList but 0x01 in ControlStateCodeList.
struct Registered {
    const char* list;
    std::uint8_t code;
    const char* text;
};

// Every registered entry of every list, in table order, with its exact text.
// clang-format off
const Registered kRegistered[] = {
    {"CommandCodeList", 0x00, "コマンド無し"},
    {"CommandCodeList", 0x01, "テスト"},
    {"CommandCodeList", 0x02, "予約コマンド１"},
    {"CommandCodeList", 0x03, "製品情報の取得"},
    {"CommandCodeList", 0x04, "予約コマンド２"},
    {"CommandCodeList", 0x05, "エラーの取得"},
    {"CommandCodeList", 0x06, "モードの取得"},
    {"CommandCodeList", 0x07, "モードの変更"},
    {"CommandCodeList", 0x10, "初期設定の読込み"},
    {"CommandCodeList", 0x11, "設定の取得"},
    {"CommandCodeList", 0x12, "設定の変更"},
    {"CommandCodeList", 0x13, "ユーザー設定の読込"},
    {"CommandCodeList", 0x14, "ユーザー設定の保存"},
    {"CommandCodeList", 0x15, "エンコーダカウンタ値のクリア"},
    {"CommandCodeList", 0x20, "モータの停止"},
    {"CommandCodeList", 0x21, "モータの制御"},
    {"CommandCodeList", 0x22, "制御パラメータの取得"},
    {"CommandCodeList", 0x23, "定期応答の開始・終了"},
    {"CommandCodeList", 0xFF, "エラー"},
    {"ModeCodeList", 0x00, "初期化モード"},
    {"ModeCodeList", 0x01, "リセットモード"},
    {"ModeCodeList", 0x02, "設定モード"},
    {"ModeCodeList", 0x03, "制御モード"},
    {"ModeCodeList", 0x04, "バスオフモード"},
    {"SystemClockCodeList", 0x00, "64.0000MHz"},
    {"SystemClockCodeList", 0x01, "58.9824MHz"},
    {"ErrorReplyCodeList", 0x00, "応答無し"},
    {"ErrorReplyCodeList", 0x01, "定期応答"},
    {"CommInterfaceCodeList", 0x00, "なし"},
    {"CommInterfaceCodeList", 0x01, "USB"},
    {"CommInterfaceCodeList", 0x02, "RS422/485F4"},
    {"CommInterfaceCodeList", 0x03, "RS422/485H2"},
    {"CommInterfaceCodeList", 0x04, "CAN"},
    {"ZeroStateCodeList", 0x00, "モータフリー"},
    {"ZeroStateCodeList", 0x01, "モータブレーキ"},
    {"ControlMethodCodeList", 0x00, "オープンループ"},
    {"ControlMethodCodeList", 0x01, "電流制御"},
    {"ControlMethodCodeList", 0x02, "速度制御"},
    {"ControlMethodCodeList", 0x03, "位置制御"},
    {"ControlStateCodeList", 0x00, "モータディセーブル"},
    {"ControlStateCodeList", 0x01, "モータフリー"},
    {"ControlStateCodeList", 0x02, "モータブレーキ"},
    {"ControlStateCodeList", 0x03, "モータ制御"},
    {"ControlStateCodeList", 0x04, "温度保護"},
    {"ControlReplyCodeList", 0x00, "応答無し"},
    {"ControlReplyCodeList", 0x01, "エコー応答"},
    {"ControlReplyCodeList", 0x02, "取得応答"},
    {"ControlReplyCodeList", 0x03, "定期応答"},
    {"ReplyStartCodeList", 0x00, "定期応答停止"},
    {"ReplyStartCodeList", 0x01, "定期応答開始"},
    {"ErrorCodeList", 0x00, "エラー無し"},
    {"ErrorCodeList", 0x10, "Flashにアクセスできる領域を超えました。"},
    {"ErrorCodeList", 0x11, "Flashに書込みしたデータと読込んだデータが違います。"},
    {"ErrorCodeList", 0x12, "Flashは現在ビジー状態です。"},
    {"ErrorCodeList", 0x13, "Flashの書込みに問題がありました。"},
    {"ErrorCodeList", 0x14, "Flashの指定領域は保護されています。"},
    {"ErrorCodeList", 0x15, "Flashの書込み待ち時間を過ぎました。"},
    {"ErrorCodeList", 0x20, "USARTの受信処理が終わる前に次のデータを受信しました。"},
    {"ErrorCodeList", 0x21, "USARTの受信データにノイズを検出しました。"},
    {"ErrorCodeList", 0x22, "USARTのストップビットを検出できませんでした。"},
    {"ErrorCodeList", 0x23, "USARTのパリティエラーを検出しました。"},
    {"ErrorCodeList", 0x24, "USARTのDMA転送に問題がありました。"},
    {"ErrorCodeList", 0x25, "USARTフォーマットの受信待ち時間を過ぎました。"},
    {"ErrorCodeList", 0x26, "USARTフォーマットのチェックサムがあっていません。"},
    {"ErrorCodeList", 0x30, "CANがパッシブ状態にあります。"},
    {"ErrorCodeList", 0x31, "CANがバスオフ状態にあります。"},
    {"ErrorCodeList", 0x80, "システムコマンドに問題があります。"},
    {"ErrorCodeList", 0x81, "システムコマンドのデータサイズに問題があります。"},
    {"ErrorCodeList", 0x82, "システムコマンドのインデックスに問題があります。"},
    {"ErrorCodeList", 0x90, "設定コマンドに問題があります。"},
    {"ErrorCodeList", 0x91, "設定コマンドのデータサイズに問題があります。"},
    {"ErrorCodeList", 0x92, "設定コマンドのインデックスに問題があります。"},
    {"ErrorCodeList", 0x93, "製品情報の設定データが保存されていません。"},
    {"ErrorCodeList", 0x94, "ユーザーの設定データが保存されていません。"},
    {"ErrorCodeList", 0xA0, "通信がバスオフ状態にあります。"},
    {"ErrorCodeList", 0xB0, "制御コマンドに問題があります。"},
    {"ErrorCodeList", 0xB1, "制御コマンドのデータサイズに問題があります。"},
    {"ErrorCodeList", 0xB2, "制御コマンドのインデックスに問題があります。"},
    {"ErrorCodeList", 0xB3, "ドライバの温度が保護温度を超えています。"},
    {"ErrorCodeList", 0xB4, "エンコーダカウントの値がオーバーフローしました。"},
    {"ErrorCodeList", 0xB5, "応答モードに問題があります。"},
    {"ErrorCodeList", 0xB6, "応答開始に問題があります。"},
    {"ErrorCodeList", 0xC0, "指定したモードが存在しません。"},
    {"ErrorCodeList", 0xC1, "初期化モード中です。"},
    {"ErrorCodeList", 0xC2, "指定したモードは動作中です。"},
    {"ErrorCodeList", 0xFF, "不明なエラー"},
    {"TestItemIndexList", 0x00, "エコーデータ"},
    {"TestItemIndexList", 0x01, "点滅周期"},
    {"ProductInfomationIndexList", 0x00, "ハードウェアバージョン"},
    {"ProductInfomationIndexList", 0x01, "ファームウェアバージョン"},
    {"ProductInfomationIndexList", 0x02, "型名末尾４文字"},
    {"ProductInfomationIndexList", 0x03, "シリアル番号"},
    {"ConfigParameterIndexList", 0x00, "システムクロック周波数"},
    {"ConfigParameterIndexList", 0x01, "エラー応答方法"},
    {"ConfigParameterIndexList", 0x02, "エラー応答周期"},
    {"ConfigParameterIndexList", 0x10, "通信インターフェース"},
    {"ConfigParameterIndexList", 0x11, "通信ID"},
    {"ConfigParameterIndexList", 0x12, "通信速度"},
    {"ConfigParameterIndexList", 0x13, "通信タイムアウト時間"},
    {"ConfigParameterIndexList", 0x14, "通信バスオフになるまでのエラー回数"},
    {"ConfigParameterIndexList", 0x15, "スレーブ通信インターフェース"},
    {"ConfigParameterIndexList", 0x16, "スレーブ通信速度"},
    {"ConfigParameterIndexList", 0x20, "モータ出力PWM周波数"},
    {"ConfigParameterIndexList", 0x21, "デューティ比０の状態"},
    {"ConfigParameterIndexList", 0x22, "デューティ比＋側の最大値"},
    {"ConfigParameterIndexList", 0x23, "デューティ比－側の最大値"},
    {"ConfigParameterIndexList", 0x30, "制御方法"},
    {"ConfigParameterIndexList", 0x31, "制御周期"},
    {"ConfigParameterIndexList", 0x32, "PID比例ゲイン"},
    {"ConfigParameterIndexList", 0x33, "PID積分ゲイン"},
    {"ConfigParameterIndexList", 0x34, "PID微分ゲイン"},
    {"ConfigParameterIndexList", 0x35, "制御モード応答方法"},
    {"ConfigParameterIndexList", 0x36, "制御モード応答周期"},
    {"ControlParameterIndexList", 0x00, "制御状態"},
    {"ControlParameterIndexList", 0x01, "出力値"},
    {"ControlParameterIndexList", 0x02, "温度"},
    {"ControlParameterIndexList", 0x03, "電流値"},
    {"ControlParameterIndexList", 0x04, "エンコーダの絶対値カウント"},
    {"ControlParameterIndexList", 0x05, "エンコーダの相対値カウント"},
};
// clang-format on

}  // namespace

TEST(CodeLists, EveryRegisteredEntryHasItsExactTextInTableOrder) {
    // 119 is the sum of the list sizes: 19 + 5 + 2 + 2 + 5 + 2 + 4 + 5 + 4 + 2 + 36 + 2 + 4 + 21 +
    // 6. Whoever adds or removes an entry has to change this number too.
    ASSERT_EQ(std::size(kRegistered), 119u);
    std::map<std::string, std::vector<const Registered*>> byList;
    for (const Registered& entry : kRegistered) {
        // Walking the table from the top keeps each list's rows in table order, which the position
        // check further down relies on. The pointers stay valid because the table is static.
        byList[entry.list].push_back(&entry);
        const ListView& list = ListNamed(entry.list);
        SCOPED_TRACE(std::string(entry.list) + " " + std::to_string(entry.code));
        EXPECT_EQ(list.findText(entry.code), entry.text);
        // The search by text can be checked for every row only because no text occurs twice within
        // one list.
        EXPECT_EQ(list.findCode(entry.text), entry.code);
    }
    // ListNamed has already thrown for any name that Lists() lacks, so equal sizes mean that the
    // table and Lists() cover the same lists.
    ASSERT_EQ(byList.size(), Lists().size());
    for (const ListView& list : Lists()) {
        SCOPED_TRACE(list.name);
        // operator[] would insert an empty vector for an unknown name; after the size check above,
        // every name is present.
        const auto& expected = byList[list.name];
        const auto* codes = list.codes();
        const auto* texts = list.texts();
        // An ASSERT and not an EXPECT, so that the test ends here before a null pointer is
        // dereferenced.
        ASSERT_NE(codes, nullptr);
        ASSERT_NE(texts, nullptr);
        ASSERT_EQ(list.count(), static_cast<std::int32_t>(expected.size()));
        // Both sizes are asserted before the index loop, so a sequence that is too short ends the
        // test instead of being read past its end.
        ASSERT_EQ(codes->size(), expected.size());
        ASSERT_EQ(texts->size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ((*codes)[i], expected[i]->code);
            EXPECT_EQ((*texts)[i], expected[i]->text);
        }
        // The list hands out its own sequences, the same ones on every call.
        EXPECT_EQ(list.codes(), codes);
        // Both sides are pointers, so this compares addresses: a fresh copy with equal contents
        // would fail.
        EXPECT_EQ(list.texts(), texts);
    }
}

// Ties the named constants to the ends of each list. The table test uses raw numbers, so a
// constant that drifted away from its entry would show up here and not there.
TEST(CodeLists, CountsAndFirstAndLastEntries) {
    struct Row {
        const char* list;
        std::int32_t count;
        std::uint8_t firstCode;
        std::uint8_t lastCode;
        const char* lastText;
    };
    const Row rows[] = {
        {"CommandCodeList", 19, CommandCodeList::None, CommandCodeList::Error, "エラー"},
        {"ModeCodeList", 5, ModeCodeList::Initialize, ModeCodeList::BusOff, "バスオフモード"},
        {"SystemClockCodeList", 2, SystemClockCodeList::F64_0000MHz, SystemClockCodeList::F58_9824MHz, "58.9824MHz"},
        {"ErrorReplyCodeList", 2, ErrorReplyCodeList::None, ErrorReplyCodeList::Periodic, "定期応答"},
        {"CommInterfaceCodeList", 5, CommInterfaceCodeList::None, CommInterfaceCodeList::CAN, "CAN"},
        {"ZeroStateCodeList", 2, ZeroStateCodeList::MotorFree, ZeroStateCodeList::MotorBrake, "モータブレーキ"},
        {"ControlMethodCodeList", 4, ControlMethodCodeList::OpenLoop, ControlMethodCodeList::Position, "位置制御"},
        {"ControlStateCodeList", 5, ControlStateCodeList::MotorDisable, ControlStateCodeList::TempOver, "温度保護"},
        {"ControlReplyCodeList", 4, ControlReplyCodeList::None, ControlReplyCodeList::Periodic, "定期応答"},
        {"ReplyStartCodeList", 2, ReplyStartCodeList::Stop, ReplyStartCodeList::Start, "定期応答開始"},
        {"ErrorCodeList", 36, ErrorCodeList::Null, ErrorCodeList::Unknown, "不明なエラー"},
        {"TestItemIndexList", 2, TestItemIndexList::EchoData, TestItemIndexList::BlinkPeriod, "点滅周期"},
        {"ProductInfomationIndexList", 4, ProductInfomationIndexList::HardwareVersion,
         ProductInfomationIndexList::SerialNumber, "シリアル番号"},
        {"ConfigParameterIndexList", 21, ConfigParameterIndexList::SystemClock, ConfigParameterIndexList::ReplyPeriod,
         "制御モード応答周期"},
        {"ControlParameterIndexList", 6, ControlParameterIndexList::State, ControlParameterIndexList::Relative,
         "エンコーダの相対値カウント"},
    };
    // A list added to Lists() fails here until it has a row as well.
    ASSERT_EQ(std::size(rows), Lists().size());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.list);
        const ListView& list = ListNamed(row.list);
        EXPECT_EQ(list.count(), row.count);
        EXPECT_EQ(list.codes()->front(), row.firstCode);
        EXPECT_EQ(list.codes()->back(), row.lastCode);
        EXPECT_EQ(list.texts()->back(), row.lastText);
    }
    // The two masks are complements: they share no bit, and together they give 0xFF.
    EXPECT_EQ(CommandCodeList::ReplyMask, 0x80);
    EXPECT_EQ(CommandCodeList::RequestMask, 0x7F);
    // The constants are codes and not positions: 0x10 belongs to the fourth entry of its list,
    // after 0x00, 0x01 and 0x02.
    EXPECT_EQ(ConfigParameterIndexList::MasterInterface, 0x10);
    EXPECT_EQ(ErrorCodeList::UsartSum, 0x26);
}

// Covers several kinds of missing code: gaps such as 0x16 between 0x15 and 0x20, values one past
// the end such as mode 0x05, and 0x88, which without its reply bit is 0x08 and still not
// registered. Each must throw instead of giving an empty or substitute text.
TEST(CodeLists, UnregisteredCodesAndTextsThrowOutOfRange) {
    struct Row {
        const char* list;
        std::uint8_t code;
    };
    const Row codes[] = {
        {"CommandCodeList", 0x7F},  // bit 7 clear already, 0x7F is no request
        {"CommandCodeList", 0x16},
        {"CommandCodeList", 0x08},
        {"CommandCodeList", 0x88},
        {"ModeCodeList", 0x05},
        {"SystemClockCodeList", 0x02},
        {"ErrorCodeList", 0x27},
        {"ErrorCodeList", 0xC3},
        {"ConfigParameterIndexList", 0x03},
        {"ConfigParameterIndexList", 0x37},
        {"ControlParameterIndexList", 0x06},
        {"TestItemIndexList", 0xFF},
    };
    for (const Row& row : codes) {
        SCOPED_TRACE(std::string(row.list) + " " + std::to_string(row.code));
        EXPECT_THROW(ListNamed(row.list).findText(row.code), std::out_of_range);
    }
    // Texts compare exactly: an ASCII digit for the full-width one, a
    // trailing blank, another list's text or an empty text are not found.
    EXPECT_EQ(CommandCodeList::FindCode("予約コマンド１"), CommandCodeList::Reserve1);
    EXPECT_THROW(CommandCodeList::FindCode("予約コマンド1"), std::out_of_range);
    EXPECT_THROW(CommandCodeList::FindCode("テスト "), std::out_of_range);
    EXPECT_THROW(CommandCodeList::FindCode("初期化モード"), std::out_of_range);
    // This list has entries, so the empty text merely counts as not found; a ByteCodeList without
    // entries answers the same search with std::invalid_argument.
    EXPECT_THROW(ModeCodeList::FindCode(""), std::out_of_range);
    // The registered text is "USB"; case is not folded.
    EXPECT_THROW(CommInterfaceCodeList::FindCode("usb"), std::out_of_range);
    // A failed search leaves the list as it was.
    EXPECT_EQ(ModeCodeList::Count(), 5);
    EXPECT_EQ(ModeCodeList::GetCodes()->size(), 5u);
}

// FindText of CommandCodeList also takes reply codes: 0xA3 without bit 7 is 0x23, and the text of
// 0x23 comes back. 0xFF has to be matched whole, because it is an entry of its own; stripped it
// would be 0x7F, which is not registered and throws.
TEST(CodeLists, CommandTextOfAReplyIsItsRequestsText) {
    struct Row {
        std::uint8_t code;
        const char* text;
    };
    const Row rows[] = {
        {0x07, "モードの変更"},         {0x87, "モードの変更"}, {0x80, "コマンド無し"},
        {0xA3, "定期応答の開始・終了"}, {0x91, "設定の取得"},   {0xFF, "エラー"},
    };
    for (const Row& row : rows) {
        // The cast to int makes a failure print the code as a number; a std::uint8_t would be
        // streamed as a character.
        EXPECT_EQ(CommandCodeList::FindText(row.code), row.text) << int(row.code);
    }
    // FindCode is not changed: texts give request codes, "エラー" gives 0xFF.
    EXPECT_EQ(CommandCodeList::FindCode("エラー"), 0xFF);
    // The way back is not symmetric: 0x07 and 0x87 share this text, but the search returns only
    // 0x07. A caller who needs the reply code has to set the bit again with ToReply.
    EXPECT_EQ(CommandCodeList::FindCode("モードの変更"), 0x07);
    const auto& codes = *CommandCodeList::GetCodes();
    EXPECT_EQ(codes.size(), 19u);
    for (std::uint8_t mask : {CommandCodeList::ReplyMask, CommandCodeList::RequestMask}) {
        // The masks serve bit arithmetic only, so neither value may turn up as an entry of the
        // list.
        EXPECT_EQ(std::count(codes.begin(), codes.end(), mask), 0);
    }
}

// ToReply sets bit 7 and ToRequest clears it, and repeating either changes nothing: 0xA3 stays
// 0xA3 as a reply. 0xFF gets no special treatment here and becomes 0x7F as a request, unlike in
// FindText.
TEST(CodeLists, ReplyRequestAndClockConversions) {
    struct Bits {
        std::uint8_t in, reply, request;
    };
    const Bits bits[] = {
        {0x23, 0xA3, 0x23}, {0xA3, 0xA3, 0x23}, {0xFF, 0xFF, 0x7F}, {0x00, 0x80, 0x00}, {0x80, 0x80, 0x00}};
    for (const Bits& b : bits) {
        EXPECT_EQ(CommandCodeList::ToReply(b.in), b.reply) << int(b.in);
        EXPECT_EQ(CommandCodeList::ToRequest(b.in), b.request) << int(b.in);
    }
    struct Clock {
        std::uint8_t code;
        std::int32_t hz;
        double mhz;
    };
    // The integer is the MHz value times 10000, so 58.9824 goes with 589824. Codes that name no
    // clock, 0x02 and 0xFF, give zero from both conversions, where FindText would throw.
    const Clock clocks[] = {{0x00, 640000, 64.0}, {0x01, 589824, 58.9824}, {0x02, 0, 0.0}, {0xFF, 0, 0.0}};
    for (const Clock& c : clocks) {
        EXPECT_EQ(SystemClockCodeList::ToHz(c.code), c.hz) << int(c.code);
        // Comparing the bit patterns demands the exact double; even a difference in the last place
        // or a negative zero would fail.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(SystemClockCodeList::ToMHz(c.code)), std::bit_cast<std::uint64_t>(c.mhz))
            << int(c.code);
    }
}

TEST(CodeLists, FirstUseFromManyThreadsBuildsEachListOnce) {
    // Under CTest every test runs in a process of its own: this is the lists' first use.
    std::vector<std::thread> threads;
    // One int per thread. Separate ints are separate memory locations, so the threads may write
    // without a lock; std::vector<bool> packs its elements and would not allow that. The size is
    // fixed before the first thread starts, so no element moves.
    std::vector<int> ok(8, 0);
    for (std::size_t t = 0; t < ok.size(); ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&ok, t] {
            // The threads only record a result, and the main thread checks it later. A search that
            // threw here would leave the thread function and terminate the whole process instead
            // of failing one test.
            ok[t] = ErrorCodeList::Count() == 36 &&
                    ErrorCodeList::FindText(0xB3) == "ドライバの温度が保護温度を超えています。" &&
                    ConfigParameterIndexList::FindCode("通信ID") == 0x11 && CommandCodeList::GetTexts()->size() == 19;
        });
    }
    for (std::thread& thread : threads) {
        // Joining comes before reading ok: it makes the writes of each thread visible here, and a
        // std::thread destroyed while still joinable would terminate the process.
        thread.join();
    }
    for (int v : ok) {
        EXPECT_EQ(v, 1);
    }
    // Compares the pointers of two separate calls, so the list must still hand out the same
    // sequence after the concurrent start.
    EXPECT_EQ(ErrorCodeList::GetCodes(), ErrorCodeList::GetCodes());
}

// Before the first Add there are no sequences at all: the getters return null and not an empty
// vector, so a caller has to check before dereferencing.
TEST(ByteCodeList, EmptyListHasNoSequencesAndRefusesSearches) {
    ByteCodeList list;
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.GetCodes(), nullptr);
    EXPECT_EQ(list.GetTexts(), nullptr);
    // Searching a list without entries is reported as std::invalid_argument. That type is a
    // sibling of std::out_of_range, so a handler for the one does not catch the other.
    EXPECT_THROW(list.FindText(0), std::invalid_argument);
    EXPECT_THROW(list.FindCode(""), std::invalid_argument);
}

// Add does not reject a code or a text that is already there. Searches run in insertion order and
// stop at the first match, so later duplicates can be seen in the sequences but are not reached
// through the value they repeat.
TEST(ByteCodeList, DuplicatesAreKeptAndTheFirstEntryWins) {
    ByteCodeList list;
    list.Add(5, "a");
    list.Add(5, "b");
    list.Add(7, "a");
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.FindText(5), "a");
    // The second entry is hidden from a search for code 5, yet its own text still leads to it.
    EXPECT_EQ(list.FindCode("b"), 5);
    // "a" was added with 5 and again with 7; the earlier entry decides.
    EXPECT_EQ(list.FindCode("a"), 5);
    EXPECT_EQ(list.FindText(7), "a");
    ASSERT_NE(list.GetCodes(), nullptr);
    EXPECT_EQ(*list.GetCodes(), (std::vector<std::uint8_t>{5, 5, 7}));
    EXPECT_EQ(*list.GetTexts(), (std::vector<std::string>{"a", "b", "a"}));
    // The list has entries now, so a miss is std::out_of_range and no longer
    // std::invalid_argument.
    EXPECT_THROW(list.FindText(6), std::out_of_range);
    EXPECT_THROW(list.FindCode("A"), std::out_of_range);
    EXPECT_THROW(list.FindCode("a "), std::out_of_range);
    // Neither the successful nor the failed searches have added or removed an entry.
    EXPECT_EQ(list.Count(), 3);
}
