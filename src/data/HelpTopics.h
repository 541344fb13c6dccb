// The help topic keys of every control of the operator interface: the main
// window's panel and buttons, the editor, the service dialog, the tool and
// machine editors, and F1. A control names its topic in the widget property
// "helpTopic" (ui/MachinePanel.h); the help file must hold a section for each
// key listed here, which the tests check against the file the program ships.
#pragma once

#include <array>
#include <string_view>

namespace kadex {

inline constexpr std::array<std::u16string_view, 41> kHelpTopics = {
    // F1, the editor, the service dialog and the pendant settings.
    u"help_f1", u"editor_field", u"edit_console",
    // The main window.
    u"axis_button", u"open_button", u"save_button", u"save_as_button", u"update_content_button", u"axis_edit",
    u"MZP_button", u"MZX_button", u"MZY_button", u"MZZ_button", u"MZA_button", u"WZP_button", u"TCP_button",
    u"WCP_button", u"start_counter_button", u"start_button", u"tool_box_button", u"tw_edit", u"machine_box",
    u"exit_button", u"mode_group",
    // The tool editors.
    u"tool_name", u"lathe_tool_type", u"mill_tool_type", u"lathe_tool_crib_position", u"tool_hand_correction",
    u"lathe_tool_calibration", u"mill_tool_calibration", u"tool_lifetime",
    // The machine editor ("edit_machine_type" and "edit_machine_interface"
    // have sections though no control uses them).
    u"edit_machine_name", u"edit_machine_vin", u"edit_machine_firmware", u"edit_machine_axis_size",
    u"lathe_edit_machine_plane", u"mill_edit_machine_plane", u"edit_machine_end_switch", u"edit_machine_type",
    u"edit_machine_interface"};

}  // namespace kadex
