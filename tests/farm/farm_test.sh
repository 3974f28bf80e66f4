#!/usr/bin/env bash
# kelix-farm against a real one-node Slurm cluster, brought up for each case in
# a scratch folder and torn down at the end, also when a check fails.
#
#   tests/farm/farm_test.sh CASE KELIX_RENDER
#
# CASE: cli       usage errors, and what submit hands to sbatch (a stand-in
#                 sbatch that records its arguments; no cluster);
#       sequence  48 frames in chunks of 6 arrive, identical to one local run;
#       resume    a task cancelled in the middle of its chunk is found by
#                 status, and resubmit renders only its missing frames;
#       bad_scene every task fails with the renderer's exit status 2, and
#                 status and Slurm's completion records say so.
# While a sequence renders, every file under a final frame name is compared
# with the local render: a truncated frame would show at once.
set -uo pipefail

case_name="${1:?usage: farm_test.sh CASE KELIX_RENDER}"
render="${2:?usage: farm_test.sh CASE KELIX_RENDER}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
farm="$root/farm/kelix-farm"
source "$root/scripts/slurm-test-cluster.sh"

failures=0
fail() {
  echo "FAIL ($case_name): $*" >&2
  failures=$((failures + 1))
}

scratch="$(mktemp -d "${TMPDIR:-/tmp}/kelix-farm-test.XXXXXX")"
chmod 755 "$scratch" # munged's socket lies below it
watcher=""
finish() {
  [[ -n "$watcher" ]] && kill "$watcher" 2>/dev/null && wait "$watcher" 2>/dev/null
  slurm_cluster_down "$scratch/cluster"
  if ((failures)) && [[ -d "$scratch/out/.kelix-farm" ]]; then
    echo "--- task logs" >&2
    tail -n 20 "$scratch"/out/.kelix-farm/*/logs/*.log >&2 2>/dev/null
  fi
  rm -rf "$scratch"
}
trap finish EXIT

if [[ "$case_name" == cli ]]; then
  mkdir -p "$scratch/out" "$scratch/bin"
  export KELIX_FARM_STATE="$scratch/state" KELIX_RENDER="$render"
  echo '{"composition": {"duration": 48}}' >"$scratch/s.json"
  scene="$scratch/s.json"
  out="$scratch/out/x.####.exr"
  # arguments | exit status | part of the message
  while IFS='|' read -r args want message; do
    eval "set -- $args"
    got="$("$farm" "$@" 2>&1)"
    rc=$?
    ((rc == want)) || fail "kelix-farm $args: exit $rc, expected $want"
    grep -qF -- "$message" <<<"$got" || fail "kelix-farm $args: \"$got\" lacks \"$message\""
  done <<TABLE
|2|usage:
frobnicate|2|unknown command
submit|2|submit needs a scene
submit -o $out $scene|2|the scene comes first
submit $scene --chunk 2|2|needs an output pattern
submit $scene -o $scratch/out/x.exr --frames 0-3 --chunk 2|2|several frames need a frame number
submit $scene -o $scratch/nowhere/x.####.exr --chunk 2|2|does not exist
submit $scratch/none.json -o $out --chunk 2|2|no such scene
submit $scene -o $out --frames 5-2 --chunk 1|2|bad frame range "5-2"
submit $scene -o $out --frames 1-x --chunk 1|2|bad frame range "1-x"
submit $scene -o $out --chunk 0|2|--chunk needs a whole number
submit $scene -o $out --chunk 2 --renderer $scratch/none|2|cannot find kelix-render
status 999|2|no kelix-farm run known
resubmit|2|resubmit needs one job id
TABLE

  # What goes to sbatch: a stand-in on PATH records its arguments and answers a job id.
  cat >"$scratch/bin/sbatch" <<SBATCH
#!/bin/sh
printf '%s\n' "\$@" >"$scratch/sbatch.args"
echo 42
SBATCH
  chmod +x "$scratch/bin/sbatch"
  export PATH="$scratch/bin:$PATH"
  submit() { # ARRAY ARGS...: submits, checks the --array given to sbatch; sets $script
    local want="$1"
    shift
    job="$("$farm" submit "$scene" -o "$out" --renderer "$render" "$@" 2>/dev/null)"
    [[ "$job" == 42 ]] || fail "submit $*: printed \"$job\", not the job id"
    grep -qx -- "--array=$want" "$scratch/sbatch.args" || fail "submit $*: not --array=$want"
    script="$(tail -n 1 "$scratch/sbatch.args")"
  }
  # Chunks follow the frames given, gaps and all; renderer options reach the task.
  submit 0-4 --frames 20-29 --frames 0-9 --chunk 4 --set "Core Size=8"
  grep -qx "2) frames=8-9,20-21 ;;" "$script" || fail "chunk 2 of 0-9,20-29 is not 8-9,20-21"
  grep -qF -- "--set 'Core Size=8'" "$script" || fail "the renderer options are not in the task"
  grep -qx -- "--exclusive" "$scratch/sbatch.args" || fail "a task does not take a whole node by default"
  [[ "$(cat "$KELIX_FARM_STATE/jobs/42")" == "$(dirname "$script")" ]] ||
    fail "the job id does not lead to the run folder"
  # Without --frames: the scene's duration. Asking for CPUs shares the node.
  submit 0-4 --chunk 10 -- -c 2 --partition=farm
  grep -qx "4) frames=40-47 ;;" "$script" || fail "the scene's 48 frames do not end in chunk 40-47"
  ! grep -qx -- "--exclusive" "$scratch/sbatch.args" || fail "--exclusive despite -c 2"
  grep -qx -- "--partition=farm" "$scratch/sbatch.args" || fail "sbatch options were not passed on"
  ((failures == 0)) || exit 1
  echo "farm cli: passed"
  exit 0
fi

if ! "$render" --help 2>&1 | grep -q -- --no-overwrite; then
  fail "$render has no --no-overwrite option, which every farm task relies on"
  exit 1
fi

started=$(date +%s.%N)
slurm_cluster_up "$scratch/cluster" || exit 1
echo "cluster up in $(awk "BEGIN { printf \"%.1f\", $(date +%s.%N) - $started }") s"
export SLURM_CONF="$scratch/cluster/slurm.conf"
export KELIX_FARM_STATE="$scratch/state"
mkdir -p "$scratch/out" "$scratch/ref"

# An animated beam with motion blur: about a tenth of a second a frame, so a
# chunk of 6 is long enough to be caught halfway.
write_scene() { # FILE DURATION [EXTRA CONTROLS]
  cat >"$1" <<EOF
{
  "composition": {"width": 960, "height": 540, "frameRate": 24, "duration": $2, "motionBlur": true},
  "layer": {"solid": [0, 0, 0, 1], "motionBlur": true},
  "controls": {
    "Core Start": [150, 450],
    "Core End": {"keys": [{"frame": 0, "value": [200, 75]}, {"frame": $(($2 - 1)), "value": [850, 150]}]},
    "Render Settings/Motion Blur/Motion Blur": "Composition",
    "Glow Color": "#FF6A00"$3
  }
}
EOF
}

frame_name() { printf '%s.%04d.exr' "$1" "$2"; }

# Compares, until killed, every frame under its final name with the reference
# and notes each that differs: a partial frame under a final name.
watch_frames() { # PREFIX COUNT
  while :; do
    for ((f = 0; f < $2; ++f)); do
      name="$(frame_name "$1" "$f")"
      if [[ -e "$scratch/out/$name" ]] && ! cmp -s "$scratch/out/$name" "$scratch/ref/$name"; then
        echo "$name" >>"$scratch/partial"
      fi
    done
    sleep 0.02
  done
}

check_frames() { # PREFIX COUNT: every frame there and identical to the local run
  local f name bad=0
  for ((f = 0; f < $2; ++f)); do
    name="$(frame_name "$1" "$f")"
    if ! cmp -s "$scratch/out/$name" "$scratch/ref/$name"; then
      bad=$((bad + 1))
    fi
  done
  ((bad == 0)) || fail "$bad of $2 frames missing or different from the local render"
  if [[ -s "$scratch/partial" ]]; then
    fail "frames seen under their final names before they were complete: $(sort -u "$scratch/partial" | tr '\n' ' ')"
  fi
  # Nothing else is left beside the frames (no temporary files of stopped tasks).
  local extra
  extra="$(find "$scratch/out" -mindepth 1 -maxdepth 1 ! -name "$1.*.exr" ! -name .kelix-farm)"
  [[ -z "$extra" ]] || fail "left in the output folder: $extra"
}

start_watcher() { # PREFIX COUNT
  : >"$scratch/partial"
  watch_frames "$@" &
  watcher=$!
}

stop_watcher() {
  kill "$watcher" 2>/dev/null
  wait "$watcher" 2>/dev/null
  watcher=""
}

status_of() { # JOB: runs kelix-farm status --wait; output in $status_text, exit in $status_rc
  status_text="$("$farm" status --wait "$1" 2>&1)"
  status_rc=$?
}

case "$case_name" in
sequence)
  write_scene "$scratch/beam.json" 48 ""
  "$render" "$scratch/beam.json" -o "$scratch/ref/beam.####.exr" -q >/dev/null ||
    fail "local render failed"
  start_watcher beam 48
  # Two CPUs a task: several tasks share the node and write into one folder at once.
  # The farm is given the printf form of the name, the local run the # form.
  job="$("$farm" submit "$scratch/beam.json" -o "$scratch/out/beam.%04d.exr" --chunk 6 \
    --renderer "$render" -- --cpus-per-task=2)" || fail "submit failed"
  [[ "$job" =~ ^[0-9]+$ ]] || fail "submit printed \"$job\", not a job id"
  status_of "$job"
  stop_watcher
  ((status_rc == 0)) || fail "status exit $status_rc, expected 0:"$'\n'"$status_text"
  grep -q "^frames:  48 of 48 exist" <<<"$status_text" || fail "status: $status_text"
  grep -q "8 done, 0 running, 0 pending, 0 failed" <<<"$status_text" || fail "status: $status_text"
  check_frames beam 48
  # One array of 8 tasks; each task's log has a line naming each of its frames.
  logs=("$scratch"/out/.kelix-farm/beam.*/logs/"${job}"_*.log)
  ((${#logs[@]} == 8)) || fail "${#logs[@]} task logs, expected 8"
  for ((chunk = 0; chunk < 8; ++chunk)); do
    for ((f = chunk * 6; f < chunk * 6 + 6; ++f)); do
      grep -q "$(frame_name beam "$f")" "$scratch/out/.kelix-farm/"beam.*/logs/"${job}_${chunk}.log" ||
        fail "the log of task $chunk does not name frame $f"
    done
  done
  ;;

resume)
  # Chunks long enough that a task caught a few frames in is still rendering
  # when the cancel reaches it (a frame takes a few tens of milliseconds).
  per=12
  write_scene "$scratch/beam.json" 48 ""
  "$render" "$scratch/beam.json" -o "$scratch/ref/beam.####.exr" -q >/dev/null ||
    fail "local render failed"
  start_watcher beam 48
  # One task at a time (each takes the whole node), so the chunk with some but
  # not all of its frames is the one that is rendering.
  job="$("$farm" submit "$scratch/beam.json" -o "$scratch/out/beam.####.exr" --chunk "$per" \
    --renderer "$render")" || fail "submit failed"
  victim=""
  deadline=$(($(date +%s) + 120))
  while [[ -z "$victim" ]] && (($(date +%s) < deadline)); do
    for ((chunk = 0; chunk < 4; ++chunk)); do
      have=0
      for ((f = chunk * per; f < chunk * per + per; ++f)); do
        [[ -e "$scratch/out/$(frame_name beam "$f")" ]] && have=$((have + 1))
      done
      # A few frames in: it finishes the frames in flight, but not the chunk.
      if ((have >= 1 && have <= 3)); then
        scancel "${job}_${chunk}"
        victim=$chunk
        break
      fi
    done
    sleep 0.01
  done
  [[ -n "$victim" ]] || { fail "never caught a chunk halfway"; exit 1; }

  status_of "$job"
  ((status_rc == 1)) || fail "status exit $status_rc after a cancelled task, expected 1"
  grep -q "3 done, 0 running, 0 pending, 1 failed" <<<"$status_text" ||
    fail "status does not show the cancelled chunk:"$'\n'"$status_text"
  grep -q "^chunk $victim (frames $((victim * per))-$((victim * per + per - 1))): cancelled (stopped by a signal)" \
    <<<"$status_text" || fail "status does not say chunk $victim was cancelled:"$'\n'"$status_text"
  grep -q "^failed:  chunks $victim;" <<<"$status_text" || fail "status: $status_text"

  # The frames the cancelled task finished, and when they were written.
  kept=()
  missing=()
  for ((f = victim * per; f < victim * per + per; ++f)); do
    name="$(frame_name beam "$f")"
    if [[ -e "$scratch/out/$name" ]]; then
      kept+=("$name $(stat -c '%i %y' "$scratch/out/$name")")
    else
      missing+=("$name")
    fi
  done
  ((${#kept[@]} >= 1 && ${#missing[@]} >= 1)) ||
    fail "the cancelled chunk has ${#kept[@]} frames; expected some, not all"

  job2="$("$farm" resubmit "$job")" || fail "resubmit failed"
  [[ "$job2" =~ ^[0-9]+$ && "$job2" != "$job" ]] || fail "resubmit printed \"$job2\""
  # The new array holds only the cancelled chunk.
  tasks="$(scontrol --oneliner show job "$job2" | grep -o 'ArrayTaskId=[^ ]*' | sort -u)"
  [[ "$tasks" == "ArrayTaskId=$victim" ]] || fail "resubmitted tasks: $tasks, expected $victim"
  status_of "$job2"
  stop_watcher
  ((status_rc == 0)) || fail "status exit $status_rc after resubmit:"$'\n'"$status_text"
  grep -q "^frames:  48 of 48 exist" <<<"$status_text" || fail "status: $status_text"
  grep -q "^jobs:    $job (chunks 0-3), $job2 (chunks $victim)$" <<<"$status_text" ||
    fail "status of the resubmission does not follow the chain:"$'\n'"$status_text"
  # The original job id leads to the same run.
  "$farm" status "$job" >/dev/null || fail "status $job after the resubmission exits non-zero"

  # Frames that existed were not written again; the missing ones were, by the new task.
  for entry in "${kept[@]}"; do
    name="${entry%% *}"
    [[ "$name $(stat -c '%i %y' "$scratch/out/$name")" == "$entry" ]] ||
      fail "$name was rendered again"
  done
  log="$(echo "$scratch"/out/.kelix-farm/beam.*/logs/"${job2}_${victim}.log")"
  for name in "${missing[@]}"; do
    grep -q "$name" "$log" || fail "the resubmitted task's log does not name $name"
  done
  check_frames beam 48
  ;;

bad_scene)
  write_scene "$scratch/bad.json" 12 ', "Core Sise": 4'
  # Without --chunk the probe frame meets the bad scene here, and nothing is submitted.
  "$farm" submit "$scratch/bad.json" -o "$scratch/out/bad.####.exr" --renderer "$render" \
    >"$scratch/probe.out" 2>&1
  rc=$?
  ((rc == 2)) || fail "submit with a probe of a bad scene exited $rc, expected 2"
  grep -q "Core Sise" "$scratch/probe.out" || fail "the probe did not pass on the renderer's message"
  [[ -z "$(squeue -h -o %i)" && ! -s "$scratch/cluster/log/jobcomp.log" ]] ||
    fail "a job was submitted after a failed probe"

  job="$("$farm" submit "$scratch/bad.json" -o "$scratch/out/bad.####.exr" --frames 0-11 \
    --chunk 4 --renderer "$render")" || fail "submit failed"
  status_of "$job"
  ((status_rc == 1)) || fail "status exit $status_rc, expected 1"
  for chunk in 0 1 2; do
    grep -q "^chunk $chunk (frames $((chunk * 4))-$((chunk * 4 + 3))): failed, exit status 2, 0 of 4" \
      <<<"$status_text" || fail "status does not give chunk $chunk's exit status 2:"$'\n'"$status_text"
    grep -q "Core Sise" "$scratch"/out/.kelix-farm/bad.*/logs/"${job}_${chunk}.log" ||
      fail "the log of task $chunk lacks the renderer's message"
    # Slurm's own record of the task carries the renderer's exit status.
    grep -q "JobState=FAILED .*ArrayJobId=$job ArrayTaskId=$chunk .*ExitCode=2:0" \
      "$scratch/cluster/log/jobcomp.log" || fail "Slurm does not record task $chunk as failed with 2"
  done
  grep -q "^failed:  chunks 0-2;" <<<"$status_text" || fail "status: $status_text"
  [[ -z "$(find "$scratch/out" -maxdepth 1 -name 'bad.*')" ]] || fail "a bad scene wrote frames"
  ;;

*)
  fail "no case $case_name"
  ;;
esac

if ((failures)); then
  exit 1
fi
echo "farm $case_name: passed"
