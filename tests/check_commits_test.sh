#!/usr/bin/env bash
# scripts/check-commits on throwaway repositories: a history that keeps the
# rules passes, each planted fault fails naming what is wrong, and a tree
# without git or without the baseline is skipped.
# Usage: check_commits_test.sh SOURCE_TREE
set -uo pipefail
tree="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_SYSTEM=/dev/null
export GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@example.invalid GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@example.invalid

word="sp""ec" # the outside-document word, kept out of this file as one piece
long="$(printf 'x%.0s' $(seq 73))"
exact="$(printf 'y%.0s' $(seq 72))"

# A fresh repository with a baseline commit (its subject too long, as the
# old history's are), then one commit each message given, in order.
repo() {
  local dir="$1"
  shift
  git init -q -b main "$dir"
  git -C "$dir" commit -q --allow-empty -m "$long (before the baseline)"
  git -C "$dir" tag baseline
  local m
  for m in "$@"; do git -C "$dir" commit -q --allow-empty --cleanup=verbatim -m "$m"; done
}

# One case: a name, the messages after the baseline, pass or fail and, for a
# failure, a text the report must carry.
check() {
  local name="$1" expect="$2" says="$3"
  shift 3
  local dir="$work/$name"
  repo "$dir" "$@"
  run_check "$name" "$dir" "$expect" "$says"
}

run_check() {
  local name="$1" dir="$2" expect="$3" says="$4" out rc
  out="$(TRAVENOR_COMMITS_BASELINE="${BASELINE:-baseline}" python3 "$tree/scripts/check-commits" "$dir" 2>&1)"
  rc=$?
  if [ "$expect" = pass ] && [ $rc -ne 0 ]; then
    echo "FAIL $name: expected to pass, got:"; echo "$out"; failures=$((failures + 1))
  elif [ "$expect" = fail ] && [ $rc -eq 0 ]; then
    echo "FAIL $name: expected to fail, passed:"; echo "$out"; failures=$((failures + 1))
  elif [ -n "$says" ] && ! grep -qF -- "$says" <<<"$out"; then
    echo "FAIL $name: the report does not say '$says':"; echo "$out"; failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

check good-history pass 'keep the rules' \
  "Probe: one list of facts a stream" \
  "$exact" \
  $'Runner: a child waits for its start\n\nThe why, in a body after a blank line.'
check subject-of-73 fail 'subject of 73 characters' "Short first" "$long"
check long-subject-deep-in-history fail 'subject of 73 characters' "$long" "Short after"
check body-without-blank-line fail 'no blank line between the subject and the body' \
  $'Subject\nBody right below it'
check document-word-in-subject fail "names an outside document: '$word'" "Follow the $word"
check document-file-in-body fail "names an outside document: '$word.md'" $'Subject\n\nAs '"$word"'.md says'
section="Par""t 3.2" # a section number, kept out of this file as one piece
check document-section fail "names an outside document: '$section'" "$section done"
check ordinary-words-pass pass '' "Respect the ${word}ial cases; Parts 7.1 of the menu"

# A merge whose subject git wrote is not held to the length.
dir="$work/generated-merge"
repo "$dir" "Short"
git -C "$dir" checkout -q -b "a-branch-whose-name-is-long-enough-to-push-the-merge-subject-over" baseline
git -C "$dir" commit -q --allow-empty -m "On the side"
git -C "$dir" checkout -q main
git -C "$dir" merge -q --no-ff --no-edit "a-branch-whose-name-is-long-enough-to-push-the-merge-subject-over"
run_check generated-merge "$dir" pass ''

# A merge that brings in a long subject made after the baseline still fails.
dir="$work/merged-long-subject"
repo "$dir" "Short"
git -C "$dir" checkout -q -b side baseline
git -C "$dir" commit -q --allow-empty -m "$long"
git -C "$dir" checkout -q main
git -C "$dir" merge -q --no-ff --no-edit side
run_check merged-long-subject "$dir" fail 'subject of 73 characters'

# No checkout, or no baseline in the history: skipped, exit 0.
mkdir "$work/no-git"
run_check not-a-checkout "$work/no-git" pass 'skipped'
repo "$work/no-baseline" "$long"
BASELINE=0123456789abcdef0123456789abcdef01234567 run_check baseline-not-in-history "$work/no-baseline" pass 'skipped'

[ $failures -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
