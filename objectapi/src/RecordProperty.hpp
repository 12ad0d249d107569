// Property of a record object on a record field (not installed).
#pragma once

// The getter and setter `field` of `Class`, on the field of the same name and
// type of the `Record` that the class's holder `holder` reaches.
#define MODELQ_RECORD_PROPERTY(Class, Record, holder, field)                       \
  decltype(Record::field) Class::field() const { return holder.Require()->field; } \
  void Class::field(decltype(Record::field) value) { holder.Require()->field = value; }
