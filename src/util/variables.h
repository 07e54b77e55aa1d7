// Named values for "$name" substitution in HTML pages and for decoded form fields.
#pragma once
#include <cstddef>

struct Variable {
  char* name;          // borrowed from the caller unless owns_name
  const char* value;   // always borrowed; may be null
  int number;
  int owns_name;
  int duplicates;      // later additions derived from this node's name
  Variable* next;
};

struct VariableIndex;

struct VariableList {
  Variable* head = nullptr;
  int count = 0;
  // Newest node per name (without case), kept once the list is long (form posts can
  // carry tens of thousands of fields), so each addition stays constant time.
  VariableIndex* index = nullptr;
};

// Adds a node at the front; a name already present (without case) becomes "%s_%d".
// Returns 1, or 0 when no memory could be had.
int add_variable(VariableList* list, const char* name, const char* value, int number, int copy_name);

// The node whose name is the longest prefix of `text` (newest first among equals);
// a text starting with "$" finds the fixed "$" node. Null when none matches.
const Variable* find_variable(const VariableList* list, const char* text);

// Writes `text` (`length` bytes) into `out` with every "$name" replaced by its value.
// `out` is always NUL-terminated and never written past `out_size`; returns the length.
size_t substitute_variables(const VariableList* list, const char* text, size_t length, char* out,
                            size_t out_size);

void clear_variables(VariableList* list);
int variables_empty(const VariableList* list);
