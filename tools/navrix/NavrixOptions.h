// The tool's option table and usage trailer, as the driver hands them to the
// option parser; the parser's tests use the same table.
#ifndef NAVRIX_NAVRIXOPTIONS_H
#define NAVRIX_NAVRIXOPTIONS_H

inline constexpr const char *k_optionsDefinition[] = {
    "?|help",
    "v|version",
    "p:port <name>[,<speed>]",
    "b:vantro spi[,<speed>,<polarity>,<phase>,lsb|msb] | i2c,[<address>,<speed>] | gpio,config,<port>,<pin>,<muxVal> | "
    "gpio,set,<port>,<pin>,<level> | can,<speed>,<txid>,<rxid>",
    "u?usb [[<vid>,]<pid>]",
    "V|verbose",
    "d|debug",
    "j|json",
    "n|noping",
    "t:timeout <ms>",
    "f|fail",
    nullptr,
};

inline constexpr char usageTrailer[] = "-- command <args...>";

#endif
