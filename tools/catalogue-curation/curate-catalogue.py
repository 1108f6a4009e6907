#!/usr/bin/env python3
"""Writes PublicCuratedModels.json and PublicModelApprovals.json from the checked-in model
descriptions and the facts that only the model hub knows at a pinned revision: the 40-hex commit,
and each file's path, size and SHA-256.

  curate-catalogue.py --descriptions CuratedModelDescriptions.json --output DIR [--hub URL]
                      [--revision MODEL-ID=REF ...] [--only-held]
  curate-catalogue.py --descriptions CuratedModelDescriptions.json --output DIR --pending

With --pending nothing is fetched: every model is written blocked, without revision or files, and
the approval manifest holds no approval, so no model can be installed until the tool has run where
the hub is reachable. A repository the hub does not hold ends the tool with its name, unless
--only-held is given: then only the models the hub holds are curated and the others are left out.
--pending leaves the pinned hybrid model out, since its record is valid only at the build's pinned
revision. A model whose described eligibility is not
"installableCandidate" is left out of a curated catalogue, because the approval check refuses every
other eligibility.
"""

import argparse
import hashlib
import json
import pathlib
import sys
import urllib.error
import urllib.parse
import urllib.request

DEFAULT_HUB = "https://huggingface.co"
SKIPPED_FILES = {".gitattributes", "README.md"}
RECORD_KEYS = [
    "id", "repository", "displayName", "publisher", "architectureSummary", "recommendationSummary",
    "contextWindowTokens", "maximumOutputTokens", "maximumOutputTokensIsEstimated", "role", "revision",
    "licence", "commercialUse", "termsLinks", "evidenceState", "eligibility", "files", "runtimeProfile",
    "memoryRecommendation", "upstreamFootprintEstimate", "inputModalities", "reasoningOutputContract",
]
PINNED_MODEL_ID = "CM-QWEN4-35B-A3B-4B"


class MissingRepository(Exception):
    """The hub holds no such repository (or no such ref in it)."""


def fetch(url):
    try:
        with urllib.request.urlopen(url, timeout=60) as response:
            return response.read()
    except urllib.error.HTTPError as error:
        # The hub answers 401 rather than 404 for a repository it shows no anonymous client.
        if error.code in (401, 404):
            raise MissingRepository() from None
        raise SystemExit(f"curate-catalogue.py: {url}: the hub answered HTTP {error.code} {error.reason}") from None
    except (urllib.error.URLError, OSError) as error:
        reason = getattr(error, "reason", error)
        raise SystemExit(f"curate-catalogue.py: {url}: the hub could not be reached: {reason}") from None


def quoted(path):
    return urllib.parse.quote(path, safe="/")


def hub_files(hub, repository, ref, include):
    """The commit that `ref` names and the described files at that commit."""
    info = json.loads(fetch(f"{hub}/api/models/{quoted(repository)}/revision/{quoted(ref)}?blobs=true"))
    commit = info["sha"]
    if len(commit) != 40 or any(c not in "0123456789abcdef" for c in commit):
        raise SystemExit(f"{repository}: the hub answered a revision that is not 40 lower-case hex digits")
    siblings = {entry["rfilename"]: entry for entry in info.get("siblings", [])}
    paths = include if include is not None else sorted(p for p in siblings if p not in SKIPPED_FILES)
    files = []
    for path in paths:
        entry = siblings.get(path)
        if entry is None:
            raise SystemExit(f"{repository}@{commit}: {path} is not in the repository")
        lfs = entry.get("lfs") or {}
        if "sha256" in lfs:
            size, digest = int(lfs["size"]), lfs["sha256"].lower()
        else:
            # A file kept in git itself: the hub gives no SHA-256, so read it.
            try:
                data = fetch(f"{hub}/{quoted(repository)}/resolve/{commit}/{quoted(path)}")
            except MissingRepository:
                raise SystemExit(f"{repository}@{commit}: the hub lists {path} but does not serve it") from None
            size, digest = len(data), hashlib.sha256(data).hexdigest()
            if "size" in entry and int(entry["size"]) != size:
                raise SystemExit(f"{repository}@{commit}: {path} is not the size the hub lists")
        files.append({"path": path, "sizeBytes": size, "sha256": digest})
    return commit, files


def ordered_record(fields):
    return {key: fields[key] for key in RECORD_KEYS if fields.get(key) is not None}


def file_list_digest(files):
    text = "".join(f"{f['path']}\t{f['sizeBytes']}\t{f['sha256']}\n" for f in sorted(files, key=lambda f: f["path"]))
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def write_json(path, value):
    path.write_text(json.dumps(value, indent=2, ensure_ascii=False) + "\n", encoding="utf-8")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--descriptions", required=True, type=pathlib.Path)
    parser.add_argument("--output", required=True, type=pathlib.Path)
    parser.add_argument("--hub", default=DEFAULT_HUB)
    parser.add_argument("--revision", action="append", default=[], metavar="MODEL-ID=REF",
                        help="the branch, tag or commit to pin for one model (default: its described ref)")
    parser.add_argument("--pending", action="store_true")
    parser.add_argument("--only-held", action="store_true",
                        help="curate the models whose repositories the hub holds; leave the others out")
    arguments = parser.parse_args()

    descriptions = json.loads(arguments.descriptions.read_text(encoding="utf-8"))
    refs = dict(item.split("=", 1) for item in arguments.revision)
    hub = arguments.hub.rstrip("/")
    models, approvals = [], []

    for description in descriptions["models"]:
        record = dict(description["record"])
        if arguments.pending:
            if record["id"] == PINNED_MODEL_ID:
                print(f"{record['id']}: left out, the pinned hybrid model is valid only at its pinned revision",
                      file=sys.stderr)
                continue
            record.update(eligibility="blockedPendingImmutableEvidence", files=[])
            models.append(ordered_record(record))
            continue
        if description["eligibility"] != "installableCandidate":
            print(f"{record['id']}: left out, its eligibility {description['eligibility']} cannot be approved",
                  file=sys.stderr)
            continue
        ref = refs.get(record["id"], description.get("ref", "main"))
        try:
            commit, files = hub_files(hub, record["repository"], ref, description.get("includeFiles"))
        except MissingRepository:
            missing = f"the hub at {hub} holds no repository {record['repository']} at {ref} ({record['id']})"
            if not arguments.only_held:
                raise SystemExit(f"curate-catalogue.py: {missing}; --only-held curates only the models it holds")
            # The approvals must match the catalogue one for one, so a model that cannot be curated is left out.
            print(f"{record['id']}: left out, {missing}", file=sys.stderr)
            continue
        record.update(revision=commit, files=files, eligibility="installableCandidate")
        models.append(ordered_record(record))
        approvals.append({"id": record["id"], "revision": commit, **description["approval"]})
        if record["id"] == PINNED_MODEL_ID:
            config = next((f for f in files if f["path"] == "config.json"), None)
            print(f"-DPLOVEN_QWEN4_REVISION={commit}")
            if config:
                print(f"-DPLOVEN_QWEN4_CONFIGURATION_SHA256={config['sha256']}")
            print(f"-DPLOVEN_QWEN4_FILE_LIST_SHA256={file_list_digest(files)}")

    arguments.output.mkdir(parents=True, exist_ok=True)
    write_json(arguments.output / "PublicCuratedModels.json", {
        "schemaVersion": 1,
        "acknowledgementVersion": descriptions["acknowledgementVersion"],
        "models": models,
    })
    write_json(arguments.output / "PublicModelApprovals.json", {
        "schemaVersion": 1,
        "reviewVersion": descriptions["reviewVersion"],
        "commercialDistributionAuthorized": descriptions["commercialDistributionAuthorized"],
        "models": approvals,
    })


if __name__ == "__main__":
    main()
