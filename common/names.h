// The names both programs use for the same things: the service, and the key that holds every setting.
#pragma once

// The one service name of the system; the configuration utility controls the same name.
inline constexpr const char* kServiceName = "kvPXUlvar";
inline constexpr const char* kServiceDisplayName = "Kolvane/Pyxon (File & Print) Monitor Server";
inline constexpr const char* kServiceDescription =
    "Monitors the local File & Print Server for errors, availability & performance as well as connected "
    "printers, notifying the Administrator in the event a fault is detected";
// CV: the key of every setting of the service.
inline constexpr const char* kCurrentVersionKey =
    "Software\\Holmar\\Kolvane Pyxon File And Print Monitor\\CurrentVersion";
