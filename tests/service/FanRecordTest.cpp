// SPDX-License-Identifier: GPL-3.0-or-later
// Fan control's record file as the real board's service uses it: opened once while it may still
// open files, then written in place, cut to length and emptied, never opened again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "service/fan/FanChoice.h"
#include "service/fan/FanRecord.h"
#include "tests/support/TestFiles.h"

namespace tarvo::service::fan {
namespace {

using tarvo::test::ReadFile;
using tarvo::test::TempDir;
using tarvo::test::WriteFile;
using ::testing::HasSubstr;

TEST(FanRecordFile, WrittenInPlaceCutToLengthAndEmptiedForNoRecord) {
    TempDir dir;
    FanRecordFile record(dir / "fan-record.json");
    EXPECT_EQ(record.Read().result, RecordRead::Result::kNone);  // missing: nothing is made
    EXPECT_NE(::access((dir / "fan-record.json").c_str(), F_OK), 0);
    ASSERT_EQ(record.Write({0xFF, 0xFF}), "");
    ASSERT_EQ(record.Write({0x0, 0x0}), "");  // shorter: no bytes of the longer one are left
    EXPECT_EQ(ReadFile(dir / "fan-record.json"), "{\"fan_control\":0,\"fan_output\":0}\n");
    const RecordRead read = ReadFanRecord(dir / "fan-record.json");
    ASSERT_EQ(read.result, RecordRead::Result::kRead) << read.problem;
    EXPECT_EQ(read.registers, (FanRegisters{0x0, 0x0}));
    ASSERT_EQ(record.Remove(), "");
    EXPECT_EQ(ReadFile(dir / "fan-record.json"), "");
    EXPECT_EQ(ReadFanRecord(dir / "fan-record.json").result, RecordRead::Result::kNone);
}

// Opened before root is given up, the file stays the service's after its folder is out of reach:
// here the folder is moved away, so a write that opened the path anew would miss the file.
TEST(FanRecordFile, AfterOpenEveryWriteGoesToTheFileOpened) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "run").c_str(), 0700), 0);
    FanRecordFile record(dir / "run/fan-record.json");
    ASSERT_EQ(record.Open(), "");
    ASSERT_EQ(std::rename((dir / "run").c_str(), (dir / "moved").c_str()), 0);
    ASSERT_EQ(record.Write({0x80, 0x71}), "");
    EXPECT_EQ(ReadFanRecord(dir / "moved/fan-record.json").registers, (FanRegisters{0x80, 0x71}));
    ASSERT_EQ(record.Remove(), "");
    EXPECT_EQ(ReadFile(dir / "moved/fan-record.json"), "");
    EXPECT_NE(::access((dir / "run").c_str(), F_OK), 0);
}

// A failed Open is final: nothing is opened after it, and every write says why.
TEST(FanRecordFile, AFailedOpenFailsEveryLaterWrite) {
    TempDir dir;
    FanRecordFile record(dir / "run/fan-record.json");  // no such folder
    const std::string problem = record.Open();
    EXPECT_THAT(problem, HasSubstr("cannot be opened"));
    ASSERT_EQ(::mkdir((dir / "run").c_str(), 0700), 0);  // it could be opened now
    EXPECT_THAT(record.Write({0x80, 0x71}), HasSubstr(problem));
    EXPECT_NE(::access((dir / "run/fan-record.json").c_str(), F_OK), 0);
}

// What a crash or another hand may leave: each is a damaged record (full duty), never a guess.
TEST(FanRecordFile, WhatIsNotAWholeRecordIsDamaged) {
    const char* texts[] = {
        "{\"fan_control\":113,\"fan_out",                             // a write cut short
        "{\"fan_control\":113,\"fan_output\":128,\"fan_output\":0}",  // a key twice
        "{\"fan_control\":113,\"fan_output\":256}",                   // not a byte
        "{\"fan_control\":113}",                                      // a register missing
        "[128, 113]",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        TempDir dir;
        WriteFile(dir / "fan-record.json", text);
        const RecordRead read = ReadFanRecord(dir / "fan-record.json");
        EXPECT_EQ(read.result, RecordRead::Result::kDamaged);
        EXPECT_THAT(read.problem, HasSubstr("fan record"));
    }
    TempDir dir;
    WriteFile(dir / "fan-record.json", std::string(2000, ' '));
    EXPECT_THAT(ReadFanRecord(dir / "fan-record.json").problem, HasSubstr("more than"));
}

// An administrator's kept choice: what was kept reads back; anything else is no choice (the boot's
// curve file holds then), said with why.
TEST(FanChoiceFile, KeepsOffOrACurveAndTrustsNothingElse) {
    TempDir dir;
    FanChoiceFile file(dir / "fan-choice.json");
    EXPECT_EQ(file.Read().kind, FanChoice::Kind::kNone);
    EXPECT_EQ(file.Read().problem, "");
    ASSERT_EQ(file.KeepCurve(R"({"points": [[40, 0], [60, 255]]})"), "");
    EXPECT_EQ(file.Read().kind, FanChoice::Kind::kCurve);
    EXPECT_EQ(file.Read().curve, R"({"points":[[40,0],[60,255]]})");
    ASSERT_EQ(file.KeepOff(), "");
    EXPECT_EQ(ReadFile(dir / "fan-choice.json"), "{\"fan_control\":\"off\"}\n");
    EXPECT_EQ(file.Read().kind, FanChoice::Kind::kOff);
    const char* texts[] = {
        "{\"fan_control\":\"on\",\"cur",                     // a write cut short
        "{\"fan_control\":\"off\",\"fan_control\":\"on\"}",  // a key twice
        "{\"fan_control\":\"on\"}",                          // a curve missing
        "{\"fan_control\":\"on\",\"curve\":[1]}",            // not a curve file's object
        "{\"fan_control\":\"paused\"}",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        WriteFile(dir / "other.json", text);
        const FanChoice read = FanChoiceFile(dir / "other.json").Read();
        EXPECT_EQ(read.kind, FanChoice::Kind::kNone);
        EXPECT_THAT(read.problem, HasSubstr("kept choice"));
    }
}

}  // namespace
}  // namespace tarvo::service::fan
