// The process body in both modes, and the headless automatic creation.
#pragma once

#include <string>

// True when no other instance runs; otherwise the running one was asked to
// come to the front.
bool CheckSingleInstanceOrRaise();

// "Service started", readiness, NoDesktop, then the gateway until it stops.
void RunModule();
// Start pending, RunModule, stopped, "Service stopped".
void ServiceMain();

// Starts the gateway, creates a tag for every item of the server with the
// stored rules, saves the objects file and the tag document; then runs on
// when run is set.  0, or 1 when the document could not be saved.
int RunAutoCreation(const std::string& server, const std::string& machine, bool run);

// Starts the gateway, waits for the first values and prints every tag with
// its object, state and value; then runs on when run is set.  0.
int RunTagListing(bool run);
