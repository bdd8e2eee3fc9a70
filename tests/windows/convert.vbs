' A script host's use of the component: Travenor.VideoConverter made by
' CreateObject and driven by name, with the arguments as VBScript passes
' them (small numbers as 2-byte integers, variables by reference).
'
'   cscript //nologo convert.vbs <input> <output>
'
' Each failed check is one line; the last line is "convert.vbs: converted"
' only when every check held (a run-time error ends a script with status 0).
Option Explicit
On Error Resume Next

Dim failures
failures = 0

Sub Check(condition, what)
  If Err.Number <> 0 Then
    WScript.Echo "convert.vbs: " & what & ": error 0x" & Hex(Err.Number) & " " & Err.Description
    Err.Clear
    failures = failures + 1
  ElseIf Not condition Then
    WScript.Echo "convert.vbs: " & what
    failures = failures + 1
  End If
End Sub

' About a tenth of a second. Wine's script host has no WScript.Sleep; there
' the clock is watched instead.
Sub Pause()
  Dim start
  On Error Resume Next
  WScript.Sleep 100
  If Err.Number <> 0 Then
    Err.Clear
    start = Timer
    Do While Timer >= start And Timer < start + 0.1
    Loop
  End If
End Sub

Const TSY_VIDEO_FORMAT_AVI_XVID = 1
Const TSY_AUDIO_FORMAT_MP2 = 2

Dim inputPath, outputPath, converter, value, position, polls, files, again
inputPath = WScript.Arguments(0)
outputPath = WScript.Arguments(1)

Set converter = CreateObject("Travenor.VideoConverter")
Check IsObject(converter), "CreateObject(""Travenor.VideoConverter"")"
If failures > 0 Then WScript.Quit 1

converter.Open inputPath
Check True, "Open"
value = converter.Duration
Check value > 0, "Duration is not positive after Open"
value = converter.OriginalVideoWidth
Check value = 176, "OriginalVideoWidth is not 176"
value = converter.OriginalAudioChannels
Check value = 2, "OriginalAudioChannels is not 2"
converter.Title = "A title from VBScript"
value = converter.Title
Check value = "A title from VBScript", "Title does not read back"

converter.SetOutputVideoFormat TSY_VIDEO_FORMAT_AVI_XVID, 176, 144, 25, 400000
Check True, "SetOutputVideoFormat"
converter.SetOutputAudioFormat TSY_AUDIO_FORMAT_MP2, 128000, 44100, 2
Check True, "SetOutputAudioFormat"
converter.Save outputPath
Check True, "Save"

' -1 marks the end of the conversion; 1200 pauses are about 120 s.
polls = 0
position = converter.GetTimeProcessed()
Do While Err.Number = 0 And position >= 0 And polls < 1200
  Pause
  polls = polls + 1
  position = converter.GetTimeProcessed()
Loop
Check position < 0, "the conversion did not end within 120 s"
converter.Close
Check True, "Close"

Set files = CreateObject("Scripting.FileSystemObject")
Check files.FileExists(outputPath), "no output written"
If files.FileExists(outputPath) Then Check files.GetFile(outputPath).Size > 0, "the output is empty"

' The output opens again as a clip of about the same length.
Set again = CreateObject("Travenor.VideoConverter")
again.Open outputPath
Check True, "Open of the output"
value = again.Duration
Check Abs(value - 1) < 0.5, "the output's duration is not about 1 s"
value = again.OriginalAudioCodec
Check value <> "", "the output has no audio"

If failures > 0 Then WScript.Quit 1
WScript.Echo "convert.vbs: converted"
WScript.Quit 0
