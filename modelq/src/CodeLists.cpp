#include <Orvane/Kinetrix/ModelQ/CodeLists.hpp>

#include <initializer_list>

namespace Orvane::Kinetrix::ModelQ {

namespace {

struct Entry {
    std::uint8_t code;
    const char* text;
};

// Fills a list in table order. Each list is built by the initialisation of a
// function-local static, which the language makes thread-safe.
ByteCodeList Build(std::initializer_list<Entry> entries) {
    ByteCodeList list;
    for (const Entry& entry : entries) {
        list.Add(entry.code, entry.text);
    }
    return list;
}

}  // namespace

const ByteCodeList& CommandCodeList::List() {
    static const ByteCodeList list = Build({
        {CommandCodeList::None, "コマンド無し"},
        {CommandCodeList::Test, "テスト"},
        {CommandCodeList::Reserve1, "予約コマンド１"},
        {CommandCodeList::ProductGet, "製品情報の取得"},
        {CommandCodeList::Reserve2, "予約コマンド２"},
        {CommandCodeList::ErrorGet, "エラーの取得"},
        {CommandCodeList::ModeGet, "モードの取得"},
        {CommandCodeList::ModeSet, "モードの変更"},
        {CommandCodeList::DefaultLoad, "初期設定の読込み"},
        {CommandCodeList::ConfigGet, "設定の取得"},
        {CommandCodeList::ConfigSet, "設定の変更"},
        {CommandCodeList::UserConfigLoad, "ユーザー設定の読込"},
        {CommandCodeList::UserConfigSave, "ユーザー設定の保存"},
        {CommandCodeList::EncorderClear, "エンコーダカウンタ値のクリア"},
        {CommandCodeList::MotorStop, "モータの停止"},
        {CommandCodeList::MotorControl, "モータの制御"},
        {CommandCodeList::ControlGet, "制御パラメータの取得"},
        {CommandCodeList::ReplyStart, "定期応答の開始・終了"},
        {CommandCodeList::Error, "エラー"},
    });
    return list;
}

const ByteCodeList& ModeCodeList::List() {
    static const ByteCodeList list = Build({
        {ModeCodeList::Initialize, "初期化モード"},
        {ModeCodeList::Reset, "リセットモード"},
        {ModeCodeList::Config, "設定モード"},
        {ModeCodeList::Control, "制御モード"},
        {ModeCodeList::BusOff, "バスオフモード"},
    });
    return list;
}

const ByteCodeList& SystemClockCodeList::List() {
    static const ByteCodeList list = Build({
        {SystemClockCodeList::F64_0000MHz, "64.0000MHz"},
        {SystemClockCodeList::F58_9824MHz, "58.9824MHz"},
    });
    return list;
}

const ByteCodeList& ErrorReplyCodeList::List() {
    static const ByteCodeList list = Build({
        {ErrorReplyCodeList::None, "応答無し"},
        {ErrorReplyCodeList::Periodic, "定期応答"},
    });
    return list;
}

const ByteCodeList& CommInterfaceCodeList::List() {
    static const ByteCodeList list = Build({
        {CommInterfaceCodeList::None, "なし"},
        {CommInterfaceCodeList::USB, "USB"},
        {CommInterfaceCodeList::FullFourWire, "RS422/485F4"},
        {CommInterfaceCodeList::HalfTwoWire, "RS422/485H2"},
        {CommInterfaceCodeList::CAN, "CAN"},
    });
    return list;
}

const ByteCodeList& ZeroStateCodeList::List() {
    static const ByteCodeList list = Build({
        {ZeroStateCodeList::MotorFree, "モータフリー"},
        {ZeroStateCodeList::MotorBrake, "モータブレーキ"},
    });
    return list;
}

const ByteCodeList& ControlMethodCodeList::List() {
    static const ByteCodeList list = Build({
        {ControlMethodCodeList::OpenLoop, "オープンループ"},
        {ControlMethodCodeList::Current, "電流制御"},
        {ControlMethodCodeList::Velocity, "速度制御"},
        {ControlMethodCodeList::Position, "位置制御"},
    });
    return list;
}

const ByteCodeList& ControlStateCodeList::List() {
    static const ByteCodeList list = Build({
        {ControlStateCodeList::MotorDisable, "モータディセーブル"},
        {ControlStateCodeList::MotorFree, "モータフリー"},
        {ControlStateCodeList::MotorBrake, "モータブレーキ"},
        {ControlStateCodeList::MotorControl, "モータ制御"},
        {ControlStateCodeList::TempOver, "温度保護"},
    });
    return list;
}

const ByteCodeList& ControlReplyCodeList::List() {
    static const ByteCodeList list = Build({
        {ControlReplyCodeList::None, "応答無し"},
        {ControlReplyCodeList::Echo, "エコー応答"},
        {ControlReplyCodeList::GetOnly, "取得応答"},
        {ControlReplyCodeList::Periodic, "定期応答"},
    });
    return list;
}

const ByteCodeList& ReplyStartCodeList::List() {
    static const ByteCodeList list = Build({
        {ReplyStartCodeList::Stop, "定期応答停止"},
        {ReplyStartCodeList::Start, "定期応答開始"},
    });
    return list;
}

const ByteCodeList& ErrorCodeList::List() {
    static const ByteCodeList list = Build({
        {ErrorCodeList::Null, "エラー無し"},
        {ErrorCodeList::FlashOverflow, "Flashにアクセスできる領域を超えました。"},
        {ErrorCodeList::FlashVerify, "Flashに書込みしたデータと読込んだデータが違います。"},
        {ErrorCodeList::FlashBusy, "Flashは現在ビジー状態です。"},
        {ErrorCodeList::FlashProgram, "Flashの書込みに問題がありました。"},
        {ErrorCodeList::FlashWRProtected, "Flashの指定領域は保護されています。"},
        {ErrorCodeList::FlashTimeout, "Flashの書込み待ち時間を過ぎました。"},
        {ErrorCodeList::UsartOverrun, "USARTの受信処理が終わる前に次のデータを受信しました。"},
        {ErrorCodeList::UsartNoise, "USARTの受信データにノイズを検出しました。"},
        {ErrorCodeList::UsartFraming, "USARTのストップビットを検出できませんでした。"},
        {ErrorCodeList::UsartParity, "USARTのパリティエラーを検出しました。"},
        {ErrorCodeList::UsartDma, "USARTのDMA転送に問題がありました。"},
        {ErrorCodeList::UsartTimeout, "USARTフォーマットの受信待ち時間を過ぎました。"},
        {ErrorCodeList::UsartSum, "USARTフォーマットのチェックサムがあっていません。"},
        {ErrorCodeList::CanPassive, "CANがパッシブ状態にあります。"},
        {ErrorCodeList::CanBusOff, "CANがバスオフ状態にあります。"},
        {ErrorCodeList::SystemCommand, "システムコマンドに問題があります。"},
        {ErrorCodeList::SystemSize, "システムコマンドのデータサイズに問題があります。"},
        {ErrorCodeList::SystemIndex, "システムコマンドのインデックスに問題があります。"},
        {ErrorCodeList::ConfigCommand, "設定コマンドに問題があります。"},
        {ErrorCodeList::ConfigSize, "設定コマンドのデータサイズに問題があります。"},
        {ErrorCodeList::ConfigIndex, "設定コマンドのインデックスに問題があります。"},
        {ErrorCodeList::ConfigProduct, "製品情報の設定データが保存されていません。"},
        {ErrorCodeList::ConfigUser, "ユーザーの設定データが保存されていません。"},
        {ErrorCodeList::CommBusOff, "通信がバスオフ状態にあります。"},
        {ErrorCodeList::ControlCommand, "制御コマンドに問題があります。"},
        {ErrorCodeList::ControlSize, "制御コマンドのデータサイズに問題があります。"},
        {ErrorCodeList::ControlIndex, "制御コマンドのインデックスに問題があります。"},
        {ErrorCodeList::ControlTempOver, "ドライバの温度が保護温度を超えています。"},
        {ErrorCodeList::ControlCountOver, "エンコーダカウントの値がオーバーフローしました。"},
        {ErrorCodeList::ControlReplyMode, "応答モードに問題があります。"},
        {ErrorCodeList::ControlReplyStart, "応答開始に問題があります。"},
        {ErrorCodeList::ModeNone, "指定したモードが存在しません。"},
        {ErrorCodeList::ModeInit, "初期化モード中です。"},
        {ErrorCodeList::ModeRun, "指定したモードは動作中です。"},
        {ErrorCodeList::Unknown, "不明なエラー"},
    });
    return list;
}

const ByteCodeList& TestItemIndexList::List() {
    static const ByteCodeList list = Build({
        {TestItemIndexList::EchoData, "エコーデータ"},
        {TestItemIndexList::BlinkPeriod, "点滅周期"},
    });
    return list;
}

const ByteCodeList& ProductInfomationIndexList::List() {
    static const ByteCodeList list = Build({
        {ProductInfomationIndexList::HardwareVersion, "ハードウェアバージョン"},
        {ProductInfomationIndexList::FirmwareVersion, "ファームウェアバージョン"},
        {ProductInfomationIndexList::TypeName, "型名末尾４文字"},
        {ProductInfomationIndexList::SerialNumber, "シリアル番号"},
    });
    return list;
}

const ByteCodeList& ConfigParameterIndexList::List() {
    static const ByteCodeList list = Build({
        {ConfigParameterIndexList::SystemClock, "システムクロック周波数"},
        {ConfigParameterIndexList::ErrorMode, "エラー応答方法"},
        {ConfigParameterIndexList::ErrorPeriod, "エラー応答周期"},
        {ConfigParameterIndexList::MasterInterface, "通信インターフェース"},
        {ConfigParameterIndexList::MasterID, "通信ID"},
        {ConfigParameterIndexList::MasterBaudRate, "通信速度"},
        {ConfigParameterIndexList::Timeout, "通信タイムアウト時間"},
        {ConfigParameterIndexList::BusOffCount, "通信バスオフになるまでのエラー回数"},
        {ConfigParameterIndexList::SlaveInterface, "スレーブ通信インターフェース"},
        {ConfigParameterIndexList::SlaveBaudRate, "スレーブ通信速度"},
        {ConfigParameterIndexList::Frequency, "モータ出力PWM周波数"},
        {ConfigParameterIndexList::ZeroState, "デューティ比０の状態"},
        {ConfigParameterIndexList::PositiveMax, "デューティ比＋側の最大値"},
        {ConfigParameterIndexList::NegativeMax, "デューティ比－側の最大値"},
        {ConfigParameterIndexList::ControlMethod, "制御方法"},
        {ConfigParameterIndexList::ControlPeriod, "制御周期"},
        {ConfigParameterIndexList::ProportionalGain, "PID比例ゲイン"},
        {ConfigParameterIndexList::IntegralGain, "PID積分ゲイン"},
        {ConfigParameterIndexList::DerivativeGain, "PID微分ゲイン"},
        {ConfigParameterIndexList::ReplyMode, "制御モード応答方法"},
        {ConfigParameterIndexList::ReplyPeriod, "制御モード応答周期"},
    });
    return list;
}

const ByteCodeList& ControlParameterIndexList::List() {
    static const ByteCodeList list = Build({
        {ControlParameterIndexList::State, "制御状態"},
        {ControlParameterIndexList::Output, "出力値"},
        {ControlParameterIndexList::Temperature, "温度"},
        {ControlParameterIndexList::Current, "電流値"},
        {ControlParameterIndexList::Absolute, "エンコーダの絶対値カウント"},
        {ControlParameterIndexList::Relative, "エンコーダの相対値カウント"},
    });
    return list;
}

std::int32_t CommandCodeList::Count() { return List().Count(); }

std::uint8_t CommandCodeList::FindCode(const std::string& text) { return List().FindCode(text); }

std::string CommandCodeList::FindText(std::uint8_t code) {
    // A reply gives its request's text; the error reply keeps its own code.
    return List().FindText(code == Error ? code : static_cast<std::uint8_t>(code & RequestMask));
}

const std::vector<std::uint8_t>* CommandCodeList::GetCodes() { return List().GetCodes(); }

const std::vector<std::string>* CommandCodeList::GetTexts() { return List().GetTexts(); }

std::int32_t ModeCodeList::Count() { return List().Count(); }

std::uint8_t ModeCodeList::FindCode(const std::string& text) { return List().FindCode(text); }

std::string ModeCodeList::FindText(std::uint8_t code) { return List().FindText(code); }

const std::vector<std::uint8_t>* ModeCodeList::GetCodes() { return List().GetCodes(); }

const std::vector<std::string>* ModeCodeList::GetTexts() { return List().GetTexts(); }

std::int32_t SystemClockCodeList::Count() { return List().Count(); }

std::uint8_t SystemClockCodeList::FindCode(const std::string& text) { return List().FindCode(text); }

std::string SystemClockCodeList::FindText(std::uint8_t code) { return List().FindText(code); }

const std::vector<std::uint8_t>* SystemClockCodeList::GetCodes() { return List().GetCodes(); }

const std::vector<std::string>* SystemClockCodeList::GetTexts() { return List().GetTexts(); }

std::int32_t ErrorReplyCodeList::Count() { return List().Count(); }

std::uint8_t ErrorReplyCodeList::FindCode(const std::string& text) { return List().FindCode(text); }

std::string ErrorReplyCodeList::FindText(std::uint8_t code) { return List().FindText(code); }

const std::vector<std::uint8_t>* ErrorReplyCodeList::GetCodes() { return List().GetCodes(); }

const std::vector<std::string>* ErrorReplyCodeList::GetTexts() { return List().GetTexts(); }

std::int32_t CommInterfaceCodeList::Count() { return List().Count(); }

std::uint8_t CommInterfaceCodeList::FindCode(const std::string& text) { return List().FindCode(text); }

std::string CommInterfaceCodeList::FindText(std::uint8_t code) { return List().FindText(code); }

const std::vector<std::uint8_t>* CommInterfaceCodeList::GetCodes() { return List().GetCodes(); }

const std::vector<std::string>* CommInterfaceCodeList::GetTexts() { return List().GetTexts(); }

std::int32_t ZeroStateCodeList::Count() { return List().Count(); }

std::uint8_t ZeroStateCodeList::FindCode(const std::string& text) { return List().FindCode(text); }

std::string ZeroStateCodeList::FindText(std::uint8_t code) { return List().FindText(code); }

const std::vector<std::uint8_t>* ZeroStateCodeList::GetCodes() { return List().GetCodes(); }

const std::vector<std::string>* ZeroStateCodeList::GetTexts() { return List().GetTexts(); }

std::int32_t ControlMethodCodeList::Count() { return List().Count(); }

std::uint8_t ControlMethodCodeList::FindCode(const std::string& text) { return List().FindCode(text); }

std::string ControlMethodCodeList::FindText(std::uint8_t code) { return List().FindText(code); }

const std::vector<std::uint8_t>* ControlMethodCodeList::GetCodes() { return List().GetCodes(); }

const std::vector<std::string>* ControlMethodCodeList::GetTexts() { return List().GetTexts(); }

std::int32_t ControlStateCodeList::Count() { return List().Count(); }

std::uint8_t ControlStateCodeList::FindCode(const std::string& text) { return List().FindCode(text); }

std::string ControlStateCodeList::FindText(std::uint8_t code) { return List().FindText(code); }

const std::vector<std::uint8_t>* ControlStateCodeList::GetCodes() { return List().GetCodes(); }

const std::vector<std::string>* ControlStateCodeList::GetTexts() { return List().GetTexts(); }

std::int32_t ControlReplyCodeList::Count() { return List().Count(); }

std::uint8_t ControlReplyCodeList::FindCode(const std::string& text) { return List().FindCode(text); }

std::string ControlReplyCodeList::FindText(std::uint8_t code) { return List().FindText(code); }

const std::vector<std::uint8_t>* ControlReplyCodeList::GetCodes() { return List().GetCodes(); }

const std::vector<std::string>* ControlReplyCodeList::GetTexts() { return List().GetTexts(); }

std::int32_t ReplyStartCodeList::Count() { return List().Count(); }

std::uint8_t ReplyStartCodeList::FindCode(const std::string& text) { return List().FindCode(text); }

std::string ReplyStartCodeList::FindText(std::uint8_t code) { return List().FindText(code); }

const std::vector<std::uint8_t>* ReplyStartCodeList::GetCodes() { return List().GetCodes(); }

const std::vector<std::string>* ReplyStartCodeList::GetTexts() { return List().GetTexts(); }

std::int32_t ErrorCodeList::Count() { return List().Count(); }

std::uint8_t ErrorCodeList::FindCode(const std::string& text) { return List().FindCode(text); }

std::string ErrorCodeList::FindText(std::uint8_t code) { return List().FindText(code); }

const std::vector<std::uint8_t>* ErrorCodeList::GetCodes() { return List().GetCodes(); }

const std::vector<std::string>* ErrorCodeList::GetTexts() { return List().GetTexts(); }

std::int32_t TestItemIndexList::Count() { return List().Count(); }

std::uint8_t TestItemIndexList::FindCode(const std::string& text) { return List().FindCode(text); }

std::string TestItemIndexList::FindText(std::uint8_t code) { return List().FindText(code); }

const std::vector<std::uint8_t>* TestItemIndexList::GetCodes() { return List().GetCodes(); }

const std::vector<std::string>* TestItemIndexList::GetTexts() { return List().GetTexts(); }

std::int32_t ProductInfomationIndexList::Count() { return List().Count(); }

std::uint8_t ProductInfomationIndexList::FindCode(const std::string& text) { return List().FindCode(text); }

std::string ProductInfomationIndexList::FindText(std::uint8_t code) { return List().FindText(code); }

const std::vector<std::uint8_t>* ProductInfomationIndexList::GetCodes() { return List().GetCodes(); }

const std::vector<std::string>* ProductInfomationIndexList::GetTexts() { return List().GetTexts(); }

std::int32_t ConfigParameterIndexList::Count() { return List().Count(); }

std::uint8_t ConfigParameterIndexList::FindCode(const std::string& text) { return List().FindCode(text); }

std::string ConfigParameterIndexList::FindText(std::uint8_t code) { return List().FindText(code); }

const std::vector<std::uint8_t>* ConfigParameterIndexList::GetCodes() { return List().GetCodes(); }

const std::vector<std::string>* ConfigParameterIndexList::GetTexts() { return List().GetTexts(); }

std::int32_t ControlParameterIndexList::Count() { return List().Count(); }

std::uint8_t ControlParameterIndexList::FindCode(const std::string& text) { return List().FindCode(text); }

std::string ControlParameterIndexList::FindText(std::uint8_t code) { return List().FindText(code); }

const std::vector<std::uint8_t>* ControlParameterIndexList::GetCodes() { return List().GetCodes(); }

const std::vector<std::string>* ControlParameterIndexList::GetTexts() { return List().GetTexts(); }

std::uint8_t CommandCodeList::ToReply(std::uint8_t request) noexcept {
    return static_cast<std::uint8_t>(request | ReplyMask);
}

std::uint8_t CommandCodeList::ToRequest(std::uint8_t reply) noexcept {
    return static_cast<std::uint8_t>(reply & RequestMask);
}

std::int32_t SystemClockCodeList::ToHz(std::uint8_t code) noexcept {
    switch (code) {
    case F64_0000MHz: return 640000;
    case F58_9824MHz: return 589824;
    default: return 0;
    }
}

double SystemClockCodeList::ToMHz(std::uint8_t code) noexcept {
    switch (code) {
    case F64_0000MHz: return 64.0;
    case F58_9824MHz: return 58.9824;
    default: return 0.0;
    }
}

}  // namespace Orvane::Kinetrix::ModelQ
