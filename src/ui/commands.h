// The operator's commands: the menu "tarnsmenu" with its ids and check marks, and the one
// command handler that the window's menu, the control channel and the signals all go
// through. Nothing here needs a terminal: headless runs and tests call it the same way.
#pragma once
#include <string>

namespace ui {

enum CommandId {
  command_about = 40002,
  command_server_control = 40004,
  command_head_animation = 40005,  // no menu item
  command_status = 40006,
  command_debug_1 = 40007,
  command_debug_2 = 40008,
  command_exit = 40009,
  command_debug_3 = 40011,
  command_sound = 40013,
  command_greedy = 40014,
  command_reload = 40015,
  command_user_list = 40016,
  command_group_list = 40017,
  command_minimize = 40018,
  command_alias_list = 40019,
  command_cycle_logs = 40020,
  command_copy_log = 40022,
  command_reset_log = 40023,
  command_copy = 40024,
  command_extension_list = 40025,
  command_socket_info = 40026,
  command_active_sockets = 40027,
  command_pause = 40028,
  command_view_connects = 40029,
  command_view_commands = 40030,
  command_view_files = 40031,
  command_view_closing = 40032,
  command_contents = 40034,
};

// One entry of a pop-up: the text with "&" before its accelerator letter, as the menu
// shows it; id 0 is a separator.
struct MenuItem {
  const char* text;
  int id;
};

struct MenuPopup {
  const char* title;  // "&File", "&Edit", ...
  const MenuItem* items;
  int count;
};

// The five pop-ups of the menu bar, in order, with their separators.
extern const MenuPopup menu_popups[5];
constexpr int menu_popup_count = 5;

// value -1 toggles the item's check mark, 0 clears it, anything else sets it. Returns 1
// when the item was not checked before the call, else 0 (after a toggle: the new state).
int set_menu_check(int id, int value);
bool menu_checked(int id);

// Sets the check marks of Sound, Greedy, Minimize on startup and the four view flags
// from the settings, and those of the debug detail switches from the switches (the
// command line's --debug N); called once the server has started.
void set_startup_checks();

// Sets the paused flag the acceptor reads, the check mark of "Pause the Server", and
// writes the paused or restarted notice. Returns the flag.
int set_paused(int state);
// set_paused with the toggled check mark of "Pause the Server".
int toggle_pause();

// The command handler: runs command `id`; ids it does not know are ignored.
void handle_command(int id);

// Starts the control program twkctl in a new terminal; a failure is reported with the
// "Whoops" boxes. Returns the launch result: 32 or more is success, 2 = not found,
// 8 = not enough memory, 0 = no way to open a terminal.
int run_control_program();
// The control program's file name, looked up beside the running binary, then on PATH.
// Tests point it at a name that is nowhere.
extern const char* control_program_name;

// The operator's guide "twk.hlp": the installed copy (share/tarnwick beside the binary's
// folder), else the source tree's docs/. Returns its path, or the empty text when neither
// exists.
std::string help_file_path();

}  // namespace ui
