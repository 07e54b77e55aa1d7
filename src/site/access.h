// Basic-authentication access control: whether the credentials of a request satisfy the
// owner of the alias that governs its path. User names, group names, member names and
// user-table passwords are compared exactly; only passwords from a group's external user
// file are compared without regard to case. A null or empty text counts as missing, except
// that check_access lets an empty user name go on (it then matches nothing).
#pragma once

constexpr int access_allowed = 0;
constexpr int access_refused = -20;

// The decision for a path whose alias is owned by `owner` ("Anybody", a user name or a
// group name): access_allowed or access_refused. A null owner refuses.
int check_access(const char* owner, const char* user, const char* password);

constexpr int password_accepted = 0;
constexpr int password_no_user = -1;
constexpr int password_not_given = -2;
constexpr int password_wrong = -3;
constexpr int password_unknown_user = -4;

// Checks `user` and `password` against the user table; one of the codes above. An entry
// without a password accepts any password.
int check_user_password(const char* user, const char* password);

// 1 when `user` is a member of the group named exactly `group`, else 0.
int is_group_member(const char* user, const char* group);

// 1 when the external user file of the group named exactly `group` holds the key `user`
// in its section "Users" with `password` as its value (case aside), else 0. The file is
// read through the profile layer on every call; a missing file refuses.
int check_group_user_file(const char* user, const char* password, const char* group);
