// The variable list: a chain of nodes, newest first, looked up by longest name prefix.
// Nodes and generated names come from malloc so that running out of memory is an
// ordinary 0 result rather than an abort.
#include "util/variables.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

struct VariableIndex {
  std::unordered_map<std::string, Variable*> newest;
};

namespace {

// Lists shorter than this are searched by walking them.
constexpr int index_threshold = 64;

char dollar_name[] = "$";

// The node that "$$" finds; it stands outside every list and is never freed.
Variable dollar_variable = {dollar_name, "$", 0, 0, 0, nullptr};

unsigned char fold_letter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Like starts_with_nocase, but `text` is `length` bytes that need not end in a NUL.
bool name_starts_text(const char* name, size_t name_length, const char* text, size_t length) {
  if (name_length > length) return false;
  for (size_t i = 0; i < name_length; ++i) {
    if (fold_letter(static_cast<unsigned char>(name[i])) !=
        fold_letter(static_cast<unsigned char>(text[i])))
      return false;
  }
  return true;
}

// The lookup behind find_variable for a text of known length; `name_length` receives
// the length of the matched name.
const Variable* find_in_text(const VariableList* list, const char* text, size_t length,
                             size_t* name_length) {
  if (length > 0 && text[0] == '$') {
    *name_length = 1;
    return &dollar_variable;
  }
  const Variable* best = nullptr;
  size_t best_length = 0;
  for (const Variable* node = list->head; node != nullptr; node = node->next) {
    size_t node_length = strlen(node->name);
    // Strictly longer only, so that among equal lengths the newest node keeps the match.
    if ((best == nullptr || node_length > best_length) &&
        name_starts_text(node->name, node_length, text, length)) {
      best = node;
      best_length = node_length;
    }
  }
  *name_length = best_length;
  return best;
}

std::string folded(const char* name) {
  std::string key(name);
  for (char& c : key) c = static_cast<char>(fold_letter(static_cast<unsigned char>(c)));
  return key;
}

// The newest node whose whole name equals `name` without regard to case, or null.
Variable* same_name(VariableList* list, const char* name) {
  if (list->index == nullptr && list->count >= index_threshold) {
    list->index = new VariableIndex;
    // Walking from the newest, the first node met for a name is the one to keep.
    for (Variable* node = list->head; node != nullptr; node = node->next) {
      list->index->newest.emplace(folded(node->name), node);
    }
  }
  if (list->index != nullptr) {
    auto found = list->index->newest.find(folded(name));
    return found == list->index->newest.end() ? nullptr : found->second;
  }
  Variable* node = list->head;
  while (node != nullptr && strcasecmp(node->name, name) != 0) node = node->next;
  return node;
}

char* copy_text(const char* text) {
  size_t size = strlen(text) + 1;
  char* copy = static_cast<char*>(malloc(size));
  if (copy != nullptr) memcpy(copy, text, size);
  return copy;
}

}  // namespace

int add_variable(VariableList* list, const char* name, const char* value, int number,
                 int copy_name) {
  if (list == nullptr || name == nullptr) return 0;
  Variable* original = same_name(list, name);

  char* node_name = nullptr;
  int owns_name = 1;
  if (original != nullptr) {
    int count = original->duplicates + 1;
    size_t size = strlen(name) + 16;
    node_name = static_cast<char*>(malloc(size));
    if (node_name == nullptr) return 0;
    snprintf(node_name, size, "%s_%d", name, count);
  } else if (copy_name) {
    node_name = copy_text(name);
    if (node_name == nullptr) return 0;
  } else {
    node_name = const_cast<char*>(name);
    owns_name = 0;
  }

  Variable* node = static_cast<Variable*>(malloc(sizeof(Variable)));
  if (node == nullptr) {
    if (owns_name) free(node_name);
    return 0;
  }
  // The count is raised only once the node exists, so a failed addition leaves no gap.
  if (original != nullptr) original->duplicates += 1;
  *node = Variable{node_name, value, number, owns_name, 0, list->head};
  list->head = node;
  list->count += 1;
  if (list->index != nullptr) list->index->newest[folded(node_name)] = node;
  return 1;
}

const Variable* find_variable(const VariableList* list, const char* text) {
  if (list == nullptr || text == nullptr) return nullptr;
  size_t name_length = 0;
  return find_in_text(list, text, strlen(text), &name_length);
}

size_t substitute_variables(const VariableList* list, const char* text, size_t length, char* out,
                            size_t out_size) {
  if (out == nullptr || out_size == 0) return 0;
  const VariableList empty_list;
  if (list == nullptr) list = &empty_list;
  size_t room = out_size - 1;  // one byte is always kept for the NUL
  size_t written = 0;
  size_t at = 0;

  // Appends as much of `bytes` as still fits; the result is cut, never overrun.
  auto append = [&](const char* bytes, size_t count) {
    if (count > room - written) count = room - written;
    memcpy(out + written, bytes, count);
    written += count;
  };

  while (at < length && written < room) {
    // Bytes up to the next "$" are copied in one go; only a "$" costs a list walk.
    const char* dollar = static_cast<const char*>(memchr(text + at, '$', length - at));
    size_t plain = (dollar == nullptr ? length : static_cast<size_t>(dollar - text)) - at;
    append(text + at, plain);
    at += plain;
    if (dollar == nullptr) break;

    at += 1;  // the "$"
    size_t name_length = 0;
    const Variable* match = find_in_text(list, text + at, length - at, &name_length);
    if (match == nullptr) {
      append("$", 1);
      continue;
    }
    at += name_length;
    if (match->value != nullptr) append(match->value, strlen(match->value));
  }
  out[written] = '\0';
  return written;
}

void clear_variables(VariableList* list) {
  if (list == nullptr) return;
  Variable* node = list->head;
  while (node != nullptr) {
    Variable* next = node->next;
    if (node->owns_name) free(node->name);
    free(node);
    node = next;
  }
  list->head = nullptr;
  list->count = 0;
  delete list->index;
  list->index = nullptr;
}

int variables_empty(const VariableList* list) {
  return (list == nullptr || list->head == nullptr) ? 1 : 0;
}
