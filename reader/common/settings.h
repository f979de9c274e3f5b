// SPDX-License-Identifier: MIT
// The environment's settings, in one table: every VT310_SIM_ variable the simulated
// reader reads, and every VT310_RECORD variable uhf-reader-record hands to the recorder,
// with what it means and when it is read. The simulator, the recorder, the capture and
// the runner take a setting's name and its value from here, never spelling it again.
#ifndef VT310_COMMON_SETTINGS_H
#define VT310_COMMON_SETTINGS_H

#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

namespace vt310common {

enum class Setting {
    // The simulator's, read at every open that finds the reader free.
    SimField,
    SimFieldOrigin,
    SimTrace,
    SimReplay,
    SimReplayStatus,
    // The recorder's, set by uhf-reader-record: the recording's, read when the program's first
    // call makes the recording; the status pipe's, when a line is first lost.
    Record,
    RecordFd,
    RecordFileId,
    RecordStatusFd,
};

struct SettingInfo {
    Setting setting;
    const char* name;
    std::string_view meaning;
};

inline constexpr SettingInfo kSettings[] = {
    {Setting::SimField, "VT310_SIM_FIELD", "the field file; without it the built-in field of two tags"},
    {Setting::SimFieldOrigin, "VT310_SIM_FIELD_ORIGIN",
     "the user's file VT310_SIM_FIELD is a fresh copy of, named in messages about its content"},
    {Setting::SimTrace, "VT310_SIM_TRACE", "a file each library call is appended to as one line"},
    {Setting::SimReplay, "VT310_SIM_REPLAY", "a recording that answers every call instead of the field"},
    {Setting::SimReplayStatus, "VT310_SIM_REPLAY_STATUS", "a file the simulator writes how a replay ended into"},
    {Setting::Record, "VT310_RECORD", "the recording, opened by name when no descriptor of it is handed over"},
    {Setting::RecordFd, "VT310_RECORD_FD", "the descriptor of the recording uhf-reader-record checked and opened"},
    {Setting::RecordFileId, "VT310_RECORD_FILE_ID",
     "that file's identity, so that a descriptor number now naming another file is not written"},
    {Setting::RecordStatusFd, "VT310_RECORD_STATUS_FD",
     "a pipe to uhf-reader-record, where the recorder reports a line it could not write"},
};

// The prefix of the simulator's settings: a variable with it that is no setting is named.
inline constexpr std::string_view kSimulatorSettingPrefix = "VT310_SIM_";

constexpr const char* nameOf(Setting setting)
{
    for (const SettingInfo& row : kSettings)
        if (row.setting == setting)
            return row.name;
    return "";  // not reached: every setting has its row
}

// Whether `name` is a setting of the simulator: a VT310_SIM_ variable of the table.
constexpr bool isSimulatorSetting(std::string_view name)
{
    for (const SettingInfo& row : kSettings)
        if (std::string_view(row.name).substr(0, kSimulatorSettingPrefix.size()) == kSimulatorSettingPrefix &&
            name == row.name)
            return true;
    return false;
}

// The simulator's settings as a message names them: "VT310_SIM_FIELD, ..., VT310_SIM_REPLAY_STATUS",
// in the table's order.
inline std::string simulatorSettingNames()
{
    std::string names;
    for (const SettingInfo& row : kSettings) {
        if (std::string_view(row.name).substr(0, kSimulatorSettingPrefix.size()) != kSimulatorSettingPrefix)
            continue;
        names += names.empty() ? "" : ", ";
        names += row.name;
    }
    return names;
}

// The setting's value in this process's environment, empty when it is not set.
inline std::string settingValue(Setting setting)
{
    const char* value = std::getenv(nameOf(setting));
    return value == nullptr ? std::string() : std::string(value);
}

}  // namespace vt310common

#endif
