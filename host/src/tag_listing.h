// --list-tags: the mapping of every tag as a table.
#pragma once

#include <string>

class Gateway;
class TagDatabase;

// Columns Tag, Object, Name, State, Value, in tag order.
std::string TagListingText(const TagDatabase& db);

// Ticks until every tag has left the waiting state, at most a few seconds.
void WaitForFirstValues(Gateway& gateway);
