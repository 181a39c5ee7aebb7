// Where a production run keeps its board records (--log) and takes its serial
// numbers (--serial-number): the value tells a PostgreSQL connection URI from a
// file. Each form sits in its own file pair below this one, so neither form knows
// of the other.
#ifndef NAVRIX_FLASH_PRODUCTIONSTORES_H
#define NAVRIX_FLASH_PRODUCTIONSTORES_H

#include <memory>
#include <string>

#include "BoardRecord.h"
#include "SerialCounter.h"

namespace navrixflash
{
// The log --log names: a PostgreSQL connection URI (PgBoardLog, spooling in its
// default place) or a file.
std::unique_ptr<BoardLog> openBoardLog(const std::string &where);
// The source --serial-number names: a PostgreSQL connection URI (PgSerialSequence)
// or a counter file.
std::unique_ptr<SerialNumberSource> openSerialNumberSource(const std::string &where);
// The source in messages: "the counter FILE", or the sequence and its database
// with the URI's password masked.
std::string serialNumberSourceName(const std::string &where);
} // namespace navrixflash

#endif
