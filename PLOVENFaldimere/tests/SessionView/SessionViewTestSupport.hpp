/*
 * Builds the plain data that the session view tests share. The turn helpers build on one another,
 * from role and state to a prompt, a reply and a reply with reasoning, and the results are wrapped
 * in a session. Times and model names are fixed so expected texts can be written out, while IDs
 * are random unless a request ID is passed in.
 */
#pragma once

// Turns, sessions and a catalogue for the session view's presentation tests: values only, no model.

#include "PLOVENCore/Catalogue/CuratedModelCatalogue.hpp"
#include "PLOVENCore/SessionData/PLOVENSession.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ploven::sessionViewTesting {

// Counts from the 2001 reference date, so at(101) is one second after the at(100) that new turns
// carry as their creation time.
inline Date at(double secondsSince2001) { return Date::fromSecondsSinceReferenceDate(secondsSince2001); }

inline PLOVENRequestSnapshot snapshotFor(const UUID& requestID, std::string modelID, std::string revision,
                                         Date capturedAt = at(100)) {
    PLOVENRequestSnapshot snapshot;
    snapshot.requestID = requestID;
    snapshot.capturedAt = capturedAt;
    snapshot.modelID = std::move(modelID);
    snapshot.modelRevision = std::move(revision);
    return snapshot;
}

// The default request ID is evaluated at each call, so two turns made without one don't pair up;
// pass the same ID to make a prompt and its reply belong together.
inline PLOVENTurn turnOf(PLOVENTurnRole role, PLOVENTurnState state, std::string text, const UUID& requestID = UUID::random()) {
    PLOVENTurn turn;
    turn.id = UUID::random();
    turn.requestID = requestID;
    turn.role = role;
    turn.state = state;
    turn.text = std::move(text);
    turn.modelID = "CM-A";
    turn.modelRevision = "rev-a";
    turn.createdAt = at(100);
    return turn;
}

inline PLOVENTurn userTurn(std::string text, const UUID& requestID = UUID::random()) {
    return turnOf(PLOVENTurnRole::user, PLOVENTurnState::completed, std::move(text), requestID);
}

inline PLOVENTurn reply(PLOVENTurnState state, std::string text, const UUID& requestID = UUID::random()) {
    return turnOf(PLOVENTurnRole::assistant, state, std::move(text), requestID);
}

// A reply whose reasoning the presentation separates into the given segments.
inline PLOVENTurn reasoningReply(PLOVENTurnState state, std::vector<PLOVENReasoningSegment> segments) {
    // Text stays empty on purpose: the output lives in the segments, and an empty list stands for
    // a reply that has produced nothing yet.
    PLOVENTurn turn = reply(state, "");
    turn.reasoningPresentation = PLOVENReasoningPresentationSnapshot{};
    turn.reasoningPresentation->enabled = true;
    turn.reasoningSegments = std::move(segments);
    return turn;
}

// Two calls give sessions with different IDs even for equal turns; copy a session to compare
// variants of it.
inline PLOVENSession sessionWith(std::vector<PLOVENTurn> turns) {
    PLOVENSession session;
    session.id = UUID::random();
    session.title = "Session";
    session.turns = std::move(turns);
    return session;
}

inline CuratedModel curatedModel(std::string id, std::optional<std::string> revision, std::string displayName) {
    CuratedModel model;
    model.id = std::move(id);
    model.revision = std::move(revision);
    model.displayName = std::move(displayName);
    // Reads the member and not the parameter, which has just been moved from; the line must stay
    // after that assignment. "Model A" gives "publisher/Model A".
    model.repository = "publisher/" + model.displayName;
    model.publisher = "Publisher";
    model.licence = "Apache-2.0";
    model.commercialUse = "Commercial use allowed";
    return model;
}

inline CuratedModelCatalogue catalogueOf(std::vector<CuratedModel> models) {
    CuratedModelCatalogue catalogue;
    catalogue.models = std::move(models);
    return catalogue;
}

}  // namespace ploven::sessionViewTesting
