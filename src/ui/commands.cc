/*
 * Builds the five menu popups, keeps a check mark for each command id in one fixed array, and
 * dispatches menu commands. handle_command first looks the id up among the stored toggles, which
 * flip their mark, copy the new state into settings and write it to [Options], then among the
 * debug toggles, which flip their mark and debug_detail in memory only; any other id goes to the
 * switch. set_startup_checks copies settings and debug_detail into the marks, so it belongs after
 * both are loaded. Pausing goes through set_paused, which ties the refusal of connections, the
 * Pause mark and the screen-log notice together. run_control_program starts the companion control
 * program in a tmux window or an X terminal and reports failure with WinExec-style codes.
 */
#include "ui/commands.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/listings.h"
#include "config/settings.h"
#include "core/accept.h"
#include "core/server.h"
#include "log/cycle.h"
#include "log/screen_log.h"
#include "platform/ini.h"
#include "platform/loop.h"
#include "platform/process.h"
#include "report/statistics.h"
#include "ui/dde.h"
#include "ui/status.h"
#include "ui/ui.h"

namespace ui {

namespace {

constexpr MenuItem file_items[] = {
    {"Cycle &Log Files", command_cycle_logs},
    {nullptr, 0},
    {"E&xit", command_exit},
};
constexpr MenuItem edit_items[] = {
    {"&Copy", command_copy},
    {nullptr, 0},
    {"Copy Screen &Log", command_copy_log},
    {"&Reset Screen Log", command_reset_log},
};
constexpr MenuItem configure_items[] = {
    {"Server &Control...", command_server_control},
    {"&Reload Ini File", command_reload},
    {nullptr, 0},
    {"Pause the Server", command_pause},
    {nullptr, 0},
    {"&Sound", command_sound},
    {"&Greedy", command_greedy},
    {"Mi&nimize on startup", command_minimize},
};
constexpr MenuItem view_items[] = {
    {"S&tatus", command_status},
    {"Socket &Info", command_socket_info},
    {"Active &Socket List", command_active_sockets},
    {"&Alias List", command_alias_list},
    {"E&xtentions List", command_extension_list},
    {"&Group List", command_group_list},
    {"&User List", command_user_list},
    {nullptr, 0},
    {nullptr, 0},
    {"Debug Detail &1", command_debug_1},
    {"Debug Detail &2", command_debug_2},
    {"Debug Detail &3", command_debug_3},
    {nullptr, 0},
    {"Co&nnects", command_view_connects},
    {"Co&mmands", command_view_commands},
    {"&Files", command_view_files},
    {"C&losing", command_view_closing},
};
constexpr MenuItem help_items[] = {
    {"Contents", command_contents},
    {nullptr, 0},
    {"&About Tarnwick...", command_about},
};

// Passes each array's full length to the popup, null entries included.
template <int N>
constexpr MenuPopup popup(const char* title, const MenuItem (&items)[N]) {
  return MenuPopup{title, items, N};
}

// Check marks by command id; every id lies in 40000..40063. The head animation's 40005
// has no menu item but keeps its mark here all the same, so its command toggles.
constexpr int first_id = 40000;
// Zero-initialised, so every mark starts unchecked until set_startup_checks or a command sets it.
bool checks[64];

bool* check_of(int id) {
  // For example, command id 40005 maps to index 5; anything below 40000 or above 40063 gets null.
  int index = id - first_id;
  if (index < 0 || index >= static_cast<int>(sizeof checks / sizeof checks[0])) return nullptr;
  return &checks[index];
}

// A toggled option kept in [Options]: the menu item, its setting and its key.
struct StoredToggle {
  int id;
  // A pointer to member, so one loop can both read and write each setting through the table.
  int Settings::*field;
  const char* key;
};
constexpr StoredToggle stored_toggles[] = {
    {command_sound, &Settings::sound, "sound"},
    {command_greedy, &Settings::greedy, "greedy"},
    {command_minimize, &Settings::minimize, "minimize"},
    {command_view_connects, &Settings::view_connects, "view_connects"},
    {command_view_commands, &Settings::view_commands, "view_commands"},
    {command_view_files, &Settings::view_files, "view_files"},
    {command_view_closing, &Settings::view_closing, "view_closing"},
};

// A debug detail switch: in memory only.
struct DebugToggle {
  int id;
  int detail;
};
constexpr DebugToggle debug_toggles[] = {
    {command_debug_1, debug_sockets},
    {command_debug_2, debug_raw_input},
    {command_debug_3, debug_parser},
};

// Code 2 comes from run_control_program when no program was found, and 8 from start_in_terminal on
// ENOMEM or EAGAIN. Any other code, including the 0 left when neither TMUX nor DISPLAY is set,
// falls to the default text.
const char* reason_for(int result) {
  switch (result) {
    case 2: return "The Tarnwick Control program (TWKCTL.EXE) file was not found.";
    case 8: return "Not enough memory to run the Tarnwick Control program now.";
    default: return "An unknown error occurred while trying to run the Tarnwick Control program.";
  }
}

// A variable that is set but empty counts as unset, so TMUX="" does not send the program to tmux.
bool set_in_environment(const char* name) {
  const char* value = getenv(name);
  return value != nullptr && value[0] != 0;
}

// Starts `arguments` (a terminal opener and the control program). Returns 33 (a
// WinExec success), 8 when the system lacked the resources, 0 for any other failure.
int start_in_terminal(std::vector<std::string> arguments) {
  platform::SpawnRequest request;
  // arguments[0] is the terminal opener, because run_control_program puts tmux or
  // x-terminal-emulator in front of the program.
  request.program = arguments[0].c_str();
  request.arguments = std::move(arguments);
  pid_t pid = 0;
  int error = 0;
  // The child is reaped with the other children nobody polls (the tick's sweep).
  if (platform::spawn_process(request, &pid, &error) == 0) return 33;
  // Any other spawn error gives 0, which the caller reports as an unknown error.
  return error == ENOMEM || error == EAGAIN ? 8 : 0;
}

bool is_file(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

const MenuPopup menu_popups[menu_popup_count] = {
    popup("&File", file_items),   popup("&Edit", edit_items), popup("&Configure", configure_items),
    popup("&View", view_items),   popup("&Help", help_items),
};

const char* control_program_name = "twkctl";

// Returns 1 when the mark was unchecked before the call, and 0 when it was checked or the id is
// out of range. For a toggle (value -1) that is exactly the new state: unchecked to checked
// returns 1, which handle_command and toggle_pause use as the new value.
int set_menu_check(int id, int value) {
  bool* check = check_of(id);
  if (check == nullptr) return 0;
  bool was_checked = *check;
  *check = value == -1 ? !was_checked : value != 0;
  return was_checked ? 0 : 1;
}

bool menu_checked(int id) {
  bool* check = check_of(id);
  return check != nullptr && *check;
}

void set_startup_checks() {
  for (const StoredToggle& toggle : stored_toggles) {
    set_menu_check(toggle.id, settings.*toggle.field);
  }
  // The switches start off, unless the command line turned one on (--debug N).
  for (const DebugToggle& toggle : debug_toggles) {
    // A nonzero debug_detail entry, such as one set by --debug 2, starts its item checked.
    set_menu_check(toggle.id, debug_detail[toggle.detail]);
  }
}

int set_paused(int state) {
  // Any nonzero state counts as paused, so set_paused(5) checks the mark and returns 1.
  int paused = state != 0 ? 1 : 0;
  set_refusing_connections(paused != 0);
  set_menu_check(command_pause, paused);
  screen_log_append(paused ? "\r\n*** SERVER PAUSED - Refusing connections\r\n"
                           : "\r\n*** SERVER RESTARTED\r\n");
  return paused;
}

// The toggle's return value is the new mark, so set_paused re-applies it and also refuses or
// accepts connections and logs the change.
int toggle_pause() { return set_paused(set_menu_check(command_pause, -1)); }

void handle_command(int id) {
  for (const StoredToggle& toggle : stored_toggles) {
    if (toggle.id != id) continue;
    // The mark and the setting end equal, and write_option persists the state at once.
    int state = set_menu_check(id, -1);
    settings.*toggle.field = state;
    write_option(toggle.key, state);
    return;
  }
  for (const DebugToggle& toggle : debug_toggles) {
    if (toggle.id != id) continue;
    // Not written to the ini file, so these switches reset at the next start.
    debug_detail[toggle.detail] = set_menu_check(id, -1);
    return;
  }
  switch (id) {
    case command_cycle_logs:
      cycle_logs(settings.logdir);
      break;
    case command_exit:
      platform::post_quit(0);
      break;
    case command_copy:
      screen_log_copy_selection();
      break;
    case command_copy_log:
      screen_log_copy_all();
      break;
    case command_reset_log:
      screen_log_reset();
      break;
    case command_server_control:
      run_control_program();
      break;
    case command_reload:
      // The file was most likely edited just before: compare it again even if a read a
      // moment ago found it unchanged.
      platform::recheck_profiles();
      reload_settings();
      // The view flags keep their marks: only these three follow the file.
      set_menu_check(command_sound, settings.sound);
      set_menu_check(command_greedy, settings.greedy);
      set_menu_check(command_minimize, settings.minimize);
      break;
    case command_pause:
      toggle_pause();
      break;
    case command_status:
      show_banner();
      break;
    case command_socket_info:
      show_socket_info();
      break;
    case command_active_sockets:
      show_active_sockets();
      break;
    case command_alias_list:
      list_aliases();
      break;
    case command_extension_list:
      list_extensions();
      break;
    case command_group_list:
      list_groups();
      break;
    case command_user_list:
      list_users();
      break;
    // Has no menu item, but check_of still covers its id, so the toggle works and a switch to on
    // advances the head at once.
    case command_head_animation: {
      int on = set_menu_check(command_head_animation, -1);
      set_head_animation(on);
      if (on) step_head();
      break;
    }
    case command_contents:
      show_help_contents();
      break;
    case command_about:
      // A second About command while the box is open does nothing.
      if (!about_box_open()) open_about_box();
      break;
    default:
      break;
  }
}

int run_control_program() {
  std::string program = platform::find_companion_program(control_program_name);
  // The program is told this server's socket, which need not be the user's default.
  std::vector<std::string> command = {program};
  // When the DDE path is empty, the program is started with no --control argument.
  if (!dde_listening_path().empty()) {
    command.insert(command.end(), {"--control", dde_listening_path()});
  }
  int result = 0;
  // Not found counts as code 2. tmux is tried before DISPLAY, so inside tmux under X the program
  // opens in a new tmux window.
  if (program.empty()) {
    result = 2;
  } else if (set_in_environment("TMUX")) {
    command.insert(command.begin(), {"tmux", "new-window"});
    result = start_in_terminal(command);
  } else if (set_in_environment("DISPLAY")) {
    command.insert(command.begin(), {"x-terminal-emulator", "-e"});
    result = start_in_terminal(command);
  }
  // 32 is the WinExec success threshold; start_in_terminal reports success as 33.
  if (result >= 32) return result;
  message_box("Unable to run the server control program TWKCTL.EXE", "Whoops");
  char text[256];
  snprintf(text, sizeof text, "The result was - %s\r\nWinExec error %d", reason_for(result), result);
  message_box(text, "Whoops - Reason");
  return result;
}

std::string help_file_path() {
  std::string folder = platform::program_directory();
  if (folder.empty()) return std::string();
  // Tried in this order, and the first regular file wins; an empty string means no help file was
  // found, or the program's folder is unknown.
  for (const char* relative : {"/../share/tarnwick/twk.hlp", "/../docs/twk.hlp", "/twk.hlp"}) {
    std::string candidate = folder + relative;
    if (is_file(candidate)) return candidate;
  }
  return std::string();
}

}  // namespace ui
