% Strandel.PL: the prolog of the console interpreter strandel.
%
% The program hands every command-line argument to CommandLine as one string of an array; what
% they mean is decided here.  Files and code named on the command line run restricted unless -u
% lifts it; the generators of missing files, which the file search runs, are ours and run with
% full rights.
%
% The procedure that runs the files is bound and reaches nothing by name, so that a file cannot
% change what runs after it.

/Strandel 40 dict def
Strandel begin

/Usage [
  (Usage: strandel [OPTIONS] [FILE [ARGUMENT...]])
  (       strandel GENERATOR [WORD...] NAME)
  (Runs PostScript programs on the console.  Printed text and the reports)
  (of errors go to the standard output; messages of the interpreter and)
  (the command lines that system starts go to the standard error stream.)
  ( )
  (  FILE [ARGUMENT...]  run FILE; the words after it are its arguments,)
  (                      strings of the array ARGUMENTS)
  (  -f FILE             run FILE, then go on with the options)
  (  -c CODE             run CODE as PostScript)
  (  -u, --unrestricted  run every file and code with full rights)
  (  --                  the next word is FILE, even if it begins with -)
  (  -h, --help          this text)
  ( )
  (Files and code run in order.  Without FILE, -f or -c the standard input)
  (runs, one statement at a time as it is read.  All of them run)
  (restricted unless -u is given: no program starts \(system, pipefile\),)
  (no configuration or environment changes, files are read only from the)
  (TeX trees, the temporary folder and the folder of a file named here,)
  (and written only below the current folder, but never in the)
  (configuration, wherever it lies: the profile folder ~/.config, the)
  (installation, the INI files, the registry store and the dot-files of)
  (the home folder.)
  (Where the kernel has Landlock the process also confines itself before)
  (the first file runs: no program can start, nothing outside is written.)
  ( )
  (Exit status: 0 when all ran well; 1 when a run failed, where a failed)
  (file or code ends the run and a failed statement of the standard input)
  (does not; 2 for a bad option; otherwise what the program set with)
  (setexitcode.)
  (Ctrl-C stops what runs \(the error interrupt, which stopped may catch\);)
  (one that reaches the top ends the run with 130, and in the standard)
  (input only the statement; a second Ctrl-C within two seconds ends)
  (strandel at once.  SIGTERM ends it with 143.)
  ( )
  (The file search runs strandel GENERATOR ... NAME to make a missing file)
  (NAME; the generators are:)
] def

% Generators of missing files: each gets the words after its name, the file name last.
/Generators 8 dict def

% text1 text2 -> text1text2 (a new string)
/Concat {
  1 index length 1 index length add string  % a b s
  dup 0 4 index putinterval                 % a b s
  dup 3 index length 3 index putinterval    % a b s
  3 1 roll pop pop
} bind def

% path -> folder (without the last '/' and what follows; "." when there is none)
/Folder {
  0 1 index length 1 sub -1 0 { 2 index 1 index get 47 eq { exch pop exit } { pop } ifelse } for
  dup 0 eq { pop pop (.) } { 0 exch getinterval } ifelse
} bind def

/Print { print (\n) print } bind def

/ShowUsage {
  Usage { //Print exec } forall
  Generators { pop (    ) print 128 string cvs //Print exec } forall
} bind def

% Stand-in generator: writes NAME into the tree's generated/ folder of the installation and
% tells the file search of it.
Generators /mkstandin {
  dup length 0 eq { pop (ERROR: mkstandin needs a file name.\n) .stderr 2 setexitcode stop } if
  dup length 1 sub get /name exch def
  % A plain name: no separator of either kind, no "..", no leading '.'.
  name length 0 eq {
    true
  } {
    name 0 get 46 eq
    name (/) search { pop pop pop true } { pop false } ifelse or
    name (\\) search { pop pop pop true } { pop false } ifelse or
    name (..) search { pop pop pop true } { pop false } ifelse or
  } ifelse {
    (ERROR: mkstandin refuses the file name ') name Concat ('.\n) Concat .stderr
    2 setexitcode stop
  } if
  TEXMF.INI //Folder exec (/texmf/generated/) //Concat exec name //Concat exec /target exch def
  target (w) file dup (made by mkstandin\n) writestring closefile
  target .tnsnewfile pop
  (made [) name Concat (]) Concat Print
} bind put

% obj -> : its display text; the elements of an array too (the first 20).
/Show {
  dup type dup /arraytype eq exch /packedarraytype eq or {
    dup xcheck { ({) (}) } { ([) (]) } ifelse 3 1 roll print
    dup length 20 gt {
      0 20 getinterval { ( ) print == } forall ( ...) print
    } {
      { ( ) print == } forall
    } ifelse
    ( ) print print
  } {
    ==
  } ifelse
} bind def

% The report of an error: its name, the command that raised it and the operand stack then.
% (It runs where the file left the dictionary stack: it reaches its helpers directly.)
errordict /handleerror {
  $error /newerror known { $error /newerror get } { false } ifelse {
    $error /newerror false put
    flush  % the report starts on a line of its own
    $error /command get
    $error /ostack known { $error /ostack get } { [] } ifelse
    % A VM that has run out has no room for the name's text: the name then goes out as it stands
    % (slash included; the failed try recorded an error of its own, taken back).
    (Error: ) print
    $error /errorname get { 128 string } stopped { pop = $error /newerror false put } { (/) print cvs print } ifelse
    exch ( in ) print //Show exec (\n) print
    dup length 0 eq {
      pop (Operand stack: empty) //Print exec
    } {
      (Operand stack, bottom first:) //Print exec
      { (    ) print //Show exec (\n) print } forall
    } ifelse
  } if
} bind put

% args -> actions: [kind text untrusted] with kind 0 a file, 1 code, 2 the standard input.
/Parse {
  /args exch def
  /untrusted true def
  /actions 0 array def
  /arguments 0 array def
  /outcome 0 def
  /Add {  % kind text ->
    2 array astore
    actions length 1 add array dup 0 actions putinterval
    dup dup length 1 sub 4 -1 roll put
    /actions exch def
  } bind def
  /i 0 def
  {
    i args length ge { exit } if
    /word args i get def
    /i i 1 add def
    word (-h) eq word (--help) eq or { /outcome -1 def exit } if
    word (-u) eq word (--unrestricted) eq or { /untrusted false def } {
    word (-c) eq word (-f) eq or {
      i args length ge {
        (ERROR: ) word Concat ( needs an argument.\n) Concat .stderr /outcome 2 def exit
      } if
      word (-c) eq { 1 } { 0 } ifelse args i get Add
      /i i 1 add def
    } {
    word (--) eq {
      i args length ge {
        (ERROR: -- needs a file.\n) .stderr /outcome 2 def exit
      } if
      /word args i get def /i i 1 add def
      0 word Add
      /arguments args i args length i sub getinterval def
      exit
    } {
    word length 1 gt { word 0 1 getinterval (-) eq } { false } ifelse {
      (ERROR: unknown option ) word Concat (; strandel -h tells the options.\n) Concat .stderr
      /outcome 2 def exit
    } {
      0 word Add
      /arguments args i args length i sub getinterval def
      exit
    } ifelse } ifelse } ifelse } ifelse
  } loop
  outcome 0 eq actions length 0 eq and { 2 () Add } if
  % Each action gets the restriction in force; read-only, so that no file run before it can
  % change it.
  actions { aload pop untrusted 3 array astore readonly } forall
  actions length array astore readonly
} bind def

% A console program ends with quit, restricted or not: the files it runs may end the run (with
% the exit code set so far).
userdict /quit { .quit } bind put

userdict /CommandLine {
  //Strandel begin
  dup length 2 ge { dup 0 get cvn Generators exch known } { false } ifelse {
    % A generator run: trusted, from the installation.
    dup 0 get cvn Generators exch get exch dup length 1 sub 1 exch getinterval exch
    stopped { $error /newerror get { handleerror 1 setexitcode } if } if
    end
  } {
    Parse
    outcome -1 eq { pop ShowUsage end } {
    outcome 0 ne { pop outcome setexitcode end } {
      userdict /ARGUMENTS arguments readonly put
      end
      % From here on nothing is looked up by name and nothing of ours lies on the operand
      % stack, so that what a file leaves behind cannot change what runs after it.
      {
        aload pop                    % kind text untrusted
        3 -1 roll dup 2 eq {
          pop exch pop .executive not { 1 setexitcode } if
        } {
          0 eq { .runfile } { .runstring } ifelse
          not { 1 setexitcode exit } if
        } ifelse
      } forall
    } ifelse } ifelse
  } ifelse
} bind put

end
