// Hooks that tests use to make faults happen at an exact moment.
#pragma once

// Called with the folder's text just before a purge descends into a folder
// found by an open enumeration, between the listing and the descent.
void SetBeforeDescentHookForTesting(void (*hook)(const char* folder));
